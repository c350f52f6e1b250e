#pragma once
// Starting outside programs and ending them again. A program is started from
// an argument vector (no shell is involved unless the caller names one as the
// program), as the leader of a new session and process group, so that the
// whole group can be ended together. Every descriptor the program opens is
// close-on-exec; a child gets only its three standard streams.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "platform/fd.hpp"

namespace tarnix::platform {

// What a child's standard stream is connected to.
enum class Stdio {
  null,     // the null device
  pipe,     // a new pipe; the parent's end is in the Child
  inherit,  // the parent's own stream
};

struct SpawnOptions {
  // A name without '/' is searched for in the absolute entries of PATH (empty
  // and relative entries, which name the working folder, are skipped);
  // otherwise it is a path.
  std::string program;
  // The arguments after the program name (argv[1] onward).
  std::vector<std::string> args;
  // Empty: the parent's current folder.
  std::filesystem::path working_dir;
  // Set on top of the parent's environment (replacing a variable of the
  // same name), then `env_remove` removed.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::null;
  Stdio stderr_mode = Stdio::null;
  // When the Child is destroyed before its exit was collected, kill the
  // direct child and collect it. Off: it is left running.
  bool kill_on_drop = true;
};

// How a child ended: `code` when it exited by itself, `signal` (non-zero)
// when a signal ended it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// The outcome of a wait that may end early.
enum class WaitEnd { exited, timed_out, cancelled };

struct WaitResult {
  WaitEnd end = WaitEnd::exited;
  ExitStatus status;  // meaningful only when `end` is exited
};

// A started program. Movable, not copyable. Its process group id equals its
// pid (it leads its own session).
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes (empty Fd unless that stream is a pipe).
  // Take them to hand them to another thread; closing the stdin end gives the
  // child the end of its input.
  Fd& stdin_pipe() { return stdin_; }
  Fd& stdout_pipe() { return stdout_; }
  Fd& stderr_pipe() { return stderr_; }

  // True once the exit has been collected.
  bool reaped() const { return reaped_; }

  // Waits for the child's end.
  Result<ExitStatus> wait();

  // Waits for the child's end, at most `limit`, returning early when `cancel`
  // (if given) is set. On timed_out or cancelled the child is left running.
  // When the child has ended and the token is set too, exited wins.
  Result<WaitResult> wait_for(std::chrono::nanoseconds limit, const CancelToken* cancel = nullptr);

  // Ends the child with everything it started: SIGKILL to its process group
  // and to descendants that left the group, then the child itself, whose exit
  // is collected (and dropped). Does nothing when the exit was already
  // collected. Never fails.
  void kill_tree();

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  void close_pidfd();

  pid_t pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
  void* job_ = nullptr;      // the job the child and its descendants are in
#else
  int pidfd_ = -1;
#endif
  bool reaped_ = false;
  bool kill_on_drop_ = true;
  ExitStatus status_;
  Fd stdin_, stdout_, stderr_;
};

// Starts the program. Fails with the system's text "{message} (os error
// {code})", also when the program cannot be found or executed.
Result<Child> spawn(const SpawnOptions& options);

// The result of run_to_completion.
struct Completed {
  ExitStatus status;  // meaningful unless timed_out or cancelled
  std::string out;    // standard output, raw bytes
  std::string err;    // standard error, raw bytes
  bool timed_out = false;
  bool cancelled = false;
};

// The last step of run_to_completion once the output has been read: the
// wait for the exit in the time left, unless the run was already cut short,
// and the whole tree ended when it was cut short (time limit or `cancel`).
Result<Completed> finish_run(Child& child, Completed done,
                             std::chrono::steady_clock::time_point deadline,
                             const CancelToken& cancel);

// Runs the program to its end: standard input as the options say (a pipe is
// taken as the null device), standard output and standard error read
// separately and whole, then the exit collected. When `limit` passes or
// `cancel` is set first, the whole tree is ended and the flag set; the output
// read so far is kept. Errors are the system's text (start, read or wait).
Result<Completed> run_to_completion(SpawnOptions options, std::chrono::nanoseconds limit,
                                    const CancelToken& cancel);

}  // namespace tarnix::platform
