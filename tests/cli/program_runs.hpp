#pragma once
// Running the built program from tests: to its end with pipes, or in a
// pseudo-terminal as a person would, and the check for the private keyring
// that tests using the real Secret Service need.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "session/api_key_store.hpp"

namespace tarnix::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program with standard input on the null device (or reading
// `input` from a pipe) and its output collected.
inline Outcome run_tarnix(std::vector<std::string> args, Env env = {},
                          std::optional<std::string> input = std::nullopt) {
  platform::SpawnOptions options;
  if (input) {
    options.program = "/bin/sh";
    options.args = {"-c", "printf '%s' \"$TARNIX_TEST_STDIN\" | \"$0\" \"$@\"", TARNIX_PROGRAM};
    env.emplace_back("TARNIX_TEST_STDIN", *input);
  } else {
    options.program = TARNIX_PROGRAM;
  }
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env_set = std::move(env);
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto done =
      platform::run_to_completion(std::move(options), std::chrono::seconds(60), CancelToken());
  EXPECT_TRUE(done) << done.error().message;
  if (!done) return {};
  EXPECT_FALSE(done->timed_out);
  return Outcome{done->status.code.value_or(-1), done->out, done->err};
}

// The program in a pseudo-terminal: standard input and the error stream on
// the terminal, standard output there too or, with `stdout_file`, into that
// file. What the terminal shows is read by a thread of its own.
class TerminalRun {
 public:
  TerminalRun(std::vector<std::string> args, Env env,
              std::optional<std::filesystem::path> stdout_file = std::nullopt) {
    platform::PtyOptions options;
    if (stdout_file) {
      options.program = "/bin/sh";
      options.args = {"-c", "exec \"$0\" \"$@\" >\"$TARNIX_TEST_STDOUT\"", TARNIX_PROGRAM};
      env.emplace_back("TARNIX_TEST_STDOUT", stdout_file->string());
    } else {
      options.program = TARNIX_PROGRAM;
    }
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env_set = std::move(env);
    options.cols = 200;
    auto opened = platform::open_pty(options);
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return;
    pty_ = std::move(*opened);
    reader_ = std::thread([this] { read_all(); });
  }

  ~TerminalRun() {
    if (pty_.process && !ended()) pty_.process->kill_session();
    if (reader_.joinable()) reader_.join();
    if (pty_.process) pty_.process->wait();
  }

  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Waits until the terminal shows `text` after what earlier expects took;
  // false (with what it shows in the failure) after `limit`.
  bool expect(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock held(mutex_);
    const bool found = changed_.wait_for(
        held, limit, [&] { return screen_.find(text, seen_) != std::string::npos || ended_; });
    auto at = screen_.find(text, seen_);
    if (!found || at == std::string::npos) {
      ADD_FAILURE() << "the terminal never showed \"" << text << "\"; it shows:\n" << screen_;
      return false;
    }
    seen_ = at + text.size();
    return true;
  }

  // Types on the terminal's keyboard: "\r" is Enter, "\x03" Ctrl+C.
  void type(std::string_view keys) { ASSERT_TRUE(pty_.master.write_all(keys)); }

  // Waits for the program's end; none after `limit`.
  std::optional<platform::ExitStatus> wait_exit(
      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock held(mutex_);
    if (!changed_.wait_for(held, limit, [&] { return ended_; })) {
      ADD_FAILURE() << "the program did not end; the terminal shows:\n" << screen_;
      return std::nullopt;
    }
    held.unlock();
    return pty_.process->wait();
  }

  std::string screen() {
    std::lock_guard held(mutex_);
    return screen_;
  }

 private:
  bool ended() {
    std::lock_guard held(mutex_);
    return ended_;
  }

  void read_all() {
    char buffer[4096];
    for (;;) {
      auto n = pty_.process->read_output(pty_.master, buffer);
      std::lock_guard held(mutex_);
      if (!n || *n == 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      screen_.append(buffer, *n);
      changed_.notify_all();
    }
  }

  platform::Pty pty_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string screen_;
  size_t seen_ = 0;
  bool ended_ = false;
};

// True inside a private keyring (scripts/with-keyring, whose HOME is a
// temporary folder): only there may a test use the entry the desktop
// program uses. Fails the test when the full check requires the keyring and
// it cannot be used.
inline bool private_keyring() {
  const char* home = ::getenv("HOME");
  const bool private_home = home != nullptr && std::string_view(home).starts_with(
                                                   std::filesystem::temp_directory_path().string());
  auto probe =
      session::api_key_credential_store()->read(session::kApiKeyService, session::kApiKeyUser);
  if (private_home && probe) return true;
  const char* require = ::getenv("TARNIX_REQUIRE_SECRET_SERVICE");
  if (require != nullptr && std::string_view(require) == "1" && private_home) {
    ADD_FAILURE() << (probe ? "" : probe.error().message);
  }
  return false;
}

}  // namespace tarnix::testing
