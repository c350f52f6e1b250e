/*
 * Checks the shape of a generated identifier and the size and variety of random bytes.
 */
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnix::platform {
namespace {

TEST(Random, UuidV4HexFormatAndBits) {
  const std::string id = uuid_v4_hex();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id[12], '4');                                          // version
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);  // variant
  // Two version 4 values share only their 6 fixed bits; the other 122 are random, so a chance
  // match is not a practical concern.
  EXPECT_NE(id, uuid_v4_hex());
  EXPECT_EQ(random_bytes(24).size(), 24u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

}  // namespace
}  // namespace tarnix::platform
