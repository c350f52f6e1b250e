// The git runner where no git is to be found.

#include <gtest/gtest.h>

#include <string>

#include "git/runner.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::git {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(GitRunner, MissingGitIsNotAvailable) {
  TempDir dir;
  ScopedEnv path{"PATH", dir.path()};
  Result<std::string> r = run_git(dir.path(), {"status"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("Git is not available: ")) << r.error().message;
  EXPECT_GT(r.error().message.size(), std::string("Git is not available: ").size());
}

}  // namespace
}  // namespace tarnix::git
