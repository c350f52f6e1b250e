#pragma once
// While it lives, the git that a test runs reads none of the machine's own
// configuration (only `global_config`, when one is given) and commits under a
// fixed test identity.

#include "support/scoped_env.hpp"

namespace tarnix::testing {

class IsolatedGit {
 public:
  explicit IsolatedGit(const char* global_config = "/dev/null")
      : global_("GIT_CONFIG_GLOBAL", global_config) {}

 private:
  ScopedEnv global_;
  ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv author_{"GIT_AUTHOR_NAME", "Test"};
  ScopedEnv author_mail_{"GIT_AUTHOR_EMAIL", "test@example.invalid"};
  ScopedEnv committer_{"GIT_COMMITTER_NAME", "Test"};
  ScopedEnv committer_mail_{"GIT_COMMITTER_EMAIL", "test@example.invalid"};
};

}  // namespace tarnix::testing
