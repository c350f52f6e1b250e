#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tarnix::base {
namespace {

TEST(Guarded, ChangesThroughTheGuardAreKept) {
  Guarded<std::string> value("a");
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard += "b";
    EXPECT_EQ((*guard)->size(), 2u);
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(value.read_or("fallback"), "ab");
}

TEST(Guarded, HolderThatThrowsPoisonsTheLock) {
  Guarded<std::string> value("kept");
  EXPECT_THROW(
      {
        auto guard = value.lock();
        **guard = "half";
        throw std::runtime_error("failed inside");
      },
      std::runtime_error);

  EXPECT_TRUE(value.is_poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "poisoned lock: another task failed inside");
  EXPECT_EQ(value.read_or("default"), "default");
}

// A guard taken and released normally while some other exception unwinds
// (here: in a destructor during unwinding) is not a failed holder.
TEST(Guarded, GuardUsedDuringUnrelatedUnwindingDoesNotPoison) {
  Guarded<int> value(1);
  struct Cleanup {
    Guarded<int>* v;
    ~Cleanup() {
      auto guard = v->lock();
      if (guard) **guard = 2;
    }
  };
  try {
    Cleanup cleanup{&value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(value.read_or(0), 2);
}

}  // namespace
}  // namespace tarnix::base
