#pragma once
// Runs one command line in the foreground: waits for it within a time limit
// while the caller can stop it, and gathers standard output and standard
// error into one text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "exec/command_builder.hpp"
#include "exec/sandbox_settings.hpp"
#include "platform/process.hpp"

namespace tarnix::exec {

// The start of `d`: its program, arguments, folder and environment
// additions; the standard streams are left to the caller.
platform::SpawnOptions start_options(const ProcessDescription& d);

// Output kept for the caller, in bytes (behind the removal marker).
inline constexpr std::size_t kCommandOutputLimit = 30'000;
// The shared buffer is cut to its last kOutputBufferKeep bytes whenever an
// append takes it past kOutputBufferMax.
inline constexpr std::size_t kOutputBufferMax = 240'000;
inline constexpr std::size_t kOutputBufferKeep = 120'000;
// How long the output is still read after the command ended.
inline constexpr std::chrono::milliseconds kOutputGrace{1500};

struct CommandOutput {
  std::string output;                     // both streams in order of arrival, valid UTF-8
  std::optional<std::int32_t> exit_code;  // none when ended by the limit or a stop,
                                          // or by a signal
  bool timed_out = false;
  bool stopped = false;

  bool operator==(const CommandOutput&) const = default;
};

// The raw bytes of one run, shared by the runner and its readers.
using OutputBuffer = Guarded<std::string>;

inline constexpr std::size_t kPipeReadPiece = 8192;  // bytes

// Reads `pipe` to its end in pieces of kPipeReadPiece bytes, appending to `buffer`
// (dropped when its lock is poisoned). A read error ends it like the end of
// data. Blocks; run it on its own thread.
void drain_pipe_task(platform::Fd pipe, std::shared_ptr<OutputBuffer> buffer);

// Writes `input` to the child's standard input and closes it. Failures
// (the child does not read, or has ended) are dropped. Blocks.
void write_input_task(platform::Fd stdin_pipe, std::string input);

// Runs `command_line` through the shell in `project`. `input`, when given
// (also empty), is the command's standard input; otherwise it reads the null
// device. At `time_limit` or when `cancel` is set the whole process tree is
// ended. Errors: "Could not start the command: {}", or the system's text when
// waiting for the command fails. With `sandbox`, the command runs confined
// through the program's sandbox launcher.
Result<CommandOutput> run_command_line(std::string_view command_line,
                                       const std::filesystem::path& project,
                                       std::chrono::nanoseconds time_limit,
                                       const CancelToken& cancel, std::optional<std::string> input,
                                       const SandboxSettings* sandbox = nullptr);

}  // namespace tarnix::exec
