#pragma once
// An environment for running the real git in tests, apart from the machine's
// own configuration and with a fixed author, for as long as it lives.

#include "support/scoped_env.hpp"

namespace tarnix::testing {

struct IsolatedGitEnv {
  ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv author{"GIT_AUTHOR_NAME", "Test"};
  ScopedEnv author_mail{"GIT_AUTHOR_EMAIL", "test@example.invalid"};
  ScopedEnv committer{"GIT_COMMITTER_NAME", "Test"};
  ScopedEnv committer_mail{"GIT_COMMITTER_EMAIL", "test@example.invalid"};
  ScopedEnv git_dir{"GIT_DIR", nullptr};
  ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", nullptr};
};

}  // namespace tarnix::testing
