#pragma once
// Pseudo-terminals: a program started in a session of its own with the
// terminal's follower side as its controlling terminal and standard streams,
// the parent keeping the controlling side. Every descriptor is close-on-exec.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace tarnix::platform {

struct PtyOptions {
  // An absolute path.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Empty: the parent's current folder.
  std::filesystem::path working_dir;
  // Set on top of the parent's environment (replacing a variable of the same name).
  std::vector<std::pair<std::string, std::string>> env_set;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// The program on a pseudo-terminal, shared by the thread that waits for it
// and the holders that may end it. Its pid stays reserved until wait()
// collects the exit, so ending it never reaches an unrelated process.
class PtyProcess {
 public:
  PtyProcess(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }

  // SIGKILL to every process of the program's session (its own process
  // group and the groups of the jobs it started). Once the program's exit
  // was collected, only the jobs left in its session.
  void kill_session();

  // Reads the program's output from `master`: at most buffer.size() bytes,
  // waiting for them. 0 at the end: when no process has the terminal open
  // any more, or the program has ended and what it wrote has been read
  // (jobs it left running do not hold the end back).
  Result<std::size_t> read_output(const Fd& master, std::span<char> buffer) const;

  // Waits for the program's end and collects it; later calls give the same
  // status.
  ExitStatus wait();

 private:
  const pid_t pid_;
  const Fd pidfd_;  // readable once the program has ended
  std::mutex mutex_;
  bool reaped_ = false;
  ExitStatus status_;
};

struct Pty {
  // The controlling side: reads the program's output, takes its input and
  // sets the terminal's size.
  Fd master;
  std::shared_ptr<PtyProcess> process;
};

// Opens a pseudo-terminal of the size (no pixel size) and starts the program
// on it. Errors are the system's text "{message} (os error {code})".
Result<Pty> open_pty(const PtyOptions& options);

// Sets the terminal's size (no pixel size); the program gets SIGWINCH.
Result<void> set_pty_size(const Fd& master, std::uint16_t rows, std::uint16_t cols);

// A second, close-on-exec descriptor of the same open file.
Result<Fd> duplicate_fd(const Fd& fd);

// The person's shell: $SHELL when it is an absolute path, else /bin/bash.
std::string login_shell();

}  // namespace tarnix::platform
