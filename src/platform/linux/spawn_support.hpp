#pragma once
// What starting a program with posix_spawn needs, shared by the process and
// pseudo-terminal starters.

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace tarnix::platform::linux_spawn {

// A descriptor that refers to the started process `pid` itself, so that
// waiting on it and signalling it can never reach a later process given the
// same number; -1 with errno set when none can be had. Called directly: the
// library header lacks C linkage for C++.
inline int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline bool holds_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The parent's environment with `set` put on top (replacing variables of the
// same name) and `remove` taken out.
inline Result<std::vector<std::string>> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove = {}) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  auto drop = [&env](std::string_view name) {
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
  };
  for (const auto& [name, value] : set) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) ||
        holds_nul(value)) {
      return fail("Invalid environment variable name or value: " + name);
    }
    drop(name);
    env.push_back(name + "=" + value);
  }
  for (const auto& name : remove) drop(name);
  return env;
}

// A null-terminated array of pointers into `items` (which must outlive it),
// after `first` when given.
inline std::vector<char*> c_array(std::vector<std::string>& items,
                                  const std::string* first = nullptr) {
  std::vector<char*> out;
  if (first) out.push_back(const_cast<char*>(first->c_str()));
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's file actions and attributes, released with the object.
class SpawnSetup {
 public:
  SpawnSetup() {
    rc_ = posix_spawn_file_actions_init(&actions);
    if (rc_ == 0) {
      rc_ = posix_spawnattr_init(&attr);
      if (rc_ != 0) posix_spawn_file_actions_destroy(&actions);
    }
  }
  ~SpawnSetup() {
    if (rc_ == 0) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The error of setting up, if any.
  Result<void> ready() const {
    if (rc_ != 0) return fail(platform::os_error(rc_));
    return {};
  }

  // Starts `path` after the file actions added so far, with `program` as
  // its first argument before `args` and the environment `env`: in
  // `working_dir` when it is not empty, keeping no descriptor above 2 open,
  // leading a new session with every signal at its default action and none
  // blocked. Gives the child's process id.
  Result<pid_t> start(const char* path, const std::string& working_dir, const std::string& program,
                      std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<char*> argv = c_array(args, &program);
    std::vector<char*> envp = c_array(env);
    int rc = 0;
    if (!working_dir.empty()) {
      rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    }
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0) rc = new_session_with_default_signals();
    if (rc != 0) return fail(platform::os_error(rc));
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, path, &actions, &attr, argv.data(), envp.data());
    if (rc != 0) return fail(platform::os_error(rc));
    return pid;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

 private:
  // The child leads a new session, with every signal at its default action
  // and none blocked. Returns posix_spawn's error number (0 on success).
  int new_session_with_default_signals() {
    int rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    return rc;
  }

  int rc_ = 0;
};

}  // namespace tarnix::platform::linux_spawn
