#include "update/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::update {
namespace {

TEST(Version, ReadsReleaseAndPrereleaseVersionsAndRefusesEverythingElse) {
  auto v = parse_version("1.20.3-rc.1+build.7");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));

  for (const char* bad :
       {"", "0.3", "0.3.0.1", "v0.3.0", " 0.3.0", "0.3.0 ", "01.2.3", "0.3.x", "0.3.-1", "0.3.0-",
        "0.3.0-rc..1", "0.3.0-01", "0.3.0+", "0.3.0+a_b", "18446744073709551616.0.0", "0..3"}) {
    auto r = parse_version(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_NE(r.error().message.find("is not a valid version"), std::string::npos);
    }
  }
}

TEST(Version, OrdersByPrecedence) {
  // Each is below the next.
  const std::vector<std::string> ascending = {"0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta",
                                              "0.2.0-beta",  "0.2.0-beta.2",  "0.2.0-beta.11",
                                              "0.2.0-rc.1",  "0.2.0",         "0.2.1",
                                              "0.10.0",      "1.0.0"};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_version(ascending[i]);
    auto b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  auto with_build = parse_version("0.2.0+linux");
  auto plain = parse_version("0.2.0");
  EXPECT_TRUE(compare_versions(*with_build, *plain) == 0);
}

}  // namespace
}  // namespace tarnix::update
