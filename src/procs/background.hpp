#pragma once
// Commands that keep running in the background while the agent goes on. One
// registry serves the whole run: every command gets an id "bg1", "bg2", ...
// in the order of the starts, whatever its project, and stays listed (with
// its status and its unread output) until the program exits. Each command
// has two reader threads (standard output and standard error into one
// buffer) and a waiter thread that records its end, or ends its whole
// process tree when its stop token is set.
//
// Every operation names the project folder as well as the id: a command of
// another project is not found.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "exec/sandbox_settings.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"

namespace tarnix::procs {

// At most this many commands run at a time, over all projects.
inline constexpr std::size_t kMaxRunning = 12;
// A buffer that an append takes past kBufferMax bytes is cut to its last
// kBufferKeep bytes.
inline constexpr std::size_t kBufferMax = 400'000;
inline constexpr std::size_t kBufferKeep = 200'000;
// Output handed back in one answer, in bytes (behind the removal marker).
inline constexpr std::size_t kAnswerOutputLimit = 30'000;
// The step of the output wait, and the pause after it.
inline constexpr std::chrono::milliseconds kOutputStep{200};
// How long the stop at exit waits for each command.
inline constexpr std::chrono::milliseconds kStopWait{5000};
// How long one input may take to reach the command.
inline constexpr std::chrono::seconds kInputWriteLimit{5};
// The text of an input that the command did not take within the limit, with
// the bytes left out and all bytes of the line (its line feed included).
inline constexpr std::string_view kInputNotTaken =
    "Could not send all of the input: the command did not read it within {} seconds, "
    "so {} of its {} bytes were not sent.";

inline constexpr std::string_view kTooMany =
    "Too many background commands are running. Stop one first.";

// Both output streams of a command, interleaved in the order of arrival.
struct OutputBuffer {
  std::string data;
  // Bytes at the end of `data` not yet handed to a reader (at most
  // data.size()).
  std::size_t unread = 0;
};

struct CommandStatus {
  bool running = true;
  std::optional<std::int32_t> exit_code;  // once ended: none when stopped or ended by a signal
};

struct BackgroundCommand {
  std::string command;
  std::filesystem::path project;
  Guarded<OutputBuffer> output;
  Guarded<CommandStatus> status;
  // Set to end the command's tree; the waiter thread does the ending.
  CancelToken stop;
  // Set by the waiter once the status holds the end.
  CancelToken ended;
  // The write end of the command's standard input (empty when it takes no
  // input). Hold input_lock while writing, so that lines are not mixed.
  std::timed_mutex input_lock;
  platform::Fd input;
};

struct BackgroundRegistry {
  struct Table {
    // Ordered by the bytes of the id: bg10 comes before bg2.
    std::map<std::string, std::shared_ptr<BackgroundCommand>> entries;
    // Starts that passed the limit check and are not yet in `entries`.
    std::size_t starting = 0;
  };
  Guarded<Table> table;
  // The number of the last id given out.
  std::atomic<std::uint32_t> last_id{0};
};

// What the desktop shows of one command.
struct BackgroundCommandInfo {
  std::string id;
  std::string command;
  bool running = false;

  bool operator==(const BackgroundCommandInfo&) const = default;
};

// Starts `command_line` through the shell in `project`, with a pipe on each
// standard stream, and returns its new id. Errors: kTooMany when kMaxRunning
// commands run already; "Could not start the command: {}"; the poisoned-lock
// text. A start that fails takes no id. With `sandbox`, the command runs
// confined through the program's sandbox launcher.
Result<std::string> start_background_command(BackgroundRegistry& registry,
                                             const std::filesystem::path& project,
                                             std::string_view command_line,
                                             const exec::SandboxSettings* sandbox = nullptr);

// The command `id` of `project`, or "There is no background command '{}' in
// this project.", or the poisoned-lock text.
Result<std::shared_ptr<BackgroundCommand>> find_background_command(
    BackgroundRegistry& registry, const std::filesystem::path& project, std::string_view id);

// Sets the command's stop token and returns at once; its waiter ends the
// process tree and records the end. Succeeds on a command that has ended.
Result<void> kill_background_command(BackgroundRegistry& registry,
                                     const std::filesystem::path& project, std::string_view id);

// The commands of `project` in id order, ended ones included; empty when the
// table's lock is poisoned.
std::vector<BackgroundCommandInfo> list_background_commands(BackgroundRegistry& registry,
                                                            const std::filesystem::path& project);

// Waits in steps of kOutputStep, up to `wait`, until the command has new
// output or has ended, pauses one step more so that output still arriving is
// taken along, then answers "{output}\n[{id}: {status}]": the output since
// the last answer ("(no new output)" when none; its last kAnswerOutputLimit
// bytes behind the removal marker when longer), and "still running", "ended,
// exit code {}" or "ended, exit code unknown". What is answered counts as
// read. When `cancel` is given and set first, fails with code base::kCancelled and
// "Stopped.", leaving the output unread.
Result<std::string> wait_background_output(BackgroundRegistry& registry,
                                           const std::filesystem::path& project,
                                           std::string_view id, std::chrono::milliseconds wait,
                                           const CancelToken* cancel = nullptr);

// Writes `text` and a line feed to the command's standard input, giving up
// after kInputWriteLimit (waiting for another caller's write included), since
// a command that does not read would hold the turn for as long as it runs.
// Errors: those of find_background_command; "That command does not take
// input."; "Could not send the input: {}" (for example when the command has
// ended); kInputNotTaken with the bytes that were not sent.
Result<void> send_background_input(BackgroundRegistry& registry,
                                   const std::filesystem::path& project, std::string_view id,
                                   std::string_view text);

// Stops every command of every project, then waits for each in turn, at most
// kStopWait, until its end is recorded. Blocks; run at exit.
void stop_all_background_commands(BackgroundRegistry& registry);

// {"id": ..., "command": ..., "running": ...} in this order.
void write_background_command(json::Writer& w, const BackgroundCommandInfo& info);

}  // namespace tarnix::procs
