#include "base/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnix {
namespace {

constexpr ErrorCode kBusy{"busy"};

Result<std::unique_ptr<int>> number(bool ok) {
  if (!ok) return fail_code(kBusy, "Busy now.");
  return std::make_unique<int>(7);
}

Result<void> step(bool ok) {
  if (!ok) return fail("The step failed.");
  return {};
}

// TRY yields a move-only value, passes an error on unchanged, and works for
// void results; `reached` shows that nothing after a failed TRY runs.
Result<int> doubled(bool number_ok, bool step_ok, bool& reached) {
  std::unique_ptr<int> n = TRY(number(number_ok));
  TRY(step(step_ok));
  reached = true;
  return *n * 2;
}

TEST(Error, TryPassesTheFirstErrorOnAndYieldsTheValueOtherwise) {
  struct Case {
    bool number_ok, step_ok;
    std::string message, code;
  };
  for (const Case& c : {Case{true, true, "", ""}, Case{false, true, "Busy now.", "busy"},
                        Case{true, false, "The step failed.", ""}}) {
    bool reached = false;
    Result<int> r = doubled(c.number_ok, c.step_ok, reached);
    EXPECT_EQ(reached, c.message.empty());
    if (c.message.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 14);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().code, c.code);
    }
  }
}

TEST(Error, CodesCompareByName) {
  Error e = Error::from_code(kBusy, "Busy now.");
  EXPECT_TRUE(e.code == kBusy);
  EXPECT_FALSE(e.code == base::kCancelled);
  EXPECT_TRUE(Error::from_text("x").code.empty());
}

}  // namespace
}  // namespace tarnix
