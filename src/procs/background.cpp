#include "procs/background.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "exec/command_builder.hpp"
#include "exec/command_runner.hpp"
#include "exec/sandboxed_command.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::procs {
namespace {

using Clock = std::chrono::steady_clock;

// Folders compare component by component: repeated separators, "." parts and
// a trailing separator make no difference.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p) {
    std::string s = platform::path_text(part);
    if (s.empty() || (s == "." && !parts.empty())) continue;
    parts.push_back(std::move(s));
  }
  return parts;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

std::string not_found(std::string_view id) {
  return fmt::format("There is no background command '{}' in this project.", id);
}

// A poisoned status counts as `fallback`.
// What is_running answers when the status cannot be read (its lock is
// poisoned).
enum class RunningIfUnknown : bool { No, Yes };

bool is_running(const BackgroundCommand& c, RunningIfUnknown fallback) {
  return c.status.read_or(CommandStatus{fallback == RunningIfUnknown::Yes, std::nullopt}).running;
}

// The number of bytes at the end of `data` that start a UTF-8 character but
// do not complete it (0 when the text ends on a character boundary).
std::size_t incomplete_tail(std::string_view data) {
  for (std::size_t i = 1; i <= 3 && i <= data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[data.size() - i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return need > i ? i : 0;
  }
  return 0;
}

bool has_unread(BackgroundCommand& c) {
  auto held = c.output.lock();
  // Bytes held back as the start of an unfinished character are not new yet.
  return held && (*held)->unread > incomplete_tail((*held)->data);
}

// Waits `step`, or until `cancel` is set; false when it was set.
bool pause(std::chrono::milliseconds step, const CancelToken* cancel) {
  if (cancel == nullptr) {
    std::this_thread::sleep_for(step);
    return true;
  }
  return !cancel->wait_for(step);
}

void drain_background_pipe(platform::Fd pipe, std::shared_ptr<BackgroundCommand> cmd) {
  std::array<char, 8192> chunk;
  for (;;) {
    auto got = pipe.read_some(chunk);
    if (!got || *got == 0) return;
    auto held = cmd->output.lock();
    if (!held) continue;
    OutputBuffer& b = **held;
    b.data.append(chunk.data(), *got);
    b.unread += *got;
    if (b.data.size() > kBufferMax) {
      b.data.erase(0, b.data.size() - kBufferKeep);
      b.unread = std::min(b.unread, kBufferKeep);
    }
  }
}

void wait_background_exit(platform::Child child, std::shared_ptr<BackgroundCommand> cmd) {
  CommandStatus end{false, std::nullopt};
  auto waited = child.wait_for(std::chrono::nanoseconds::max(), &cmd->stop);
  if (waited && waited->end == platform::WaitEnd::exited) {
    end.exit_code = waited->status.code;
  } else if (waited) {
    child.kill_tree();
  }
  // A failed wait leaves no exit code; dropping the child ends it.
  if (auto held = cmd->status.lock()) **held = end;
}

// Runs `fn` on a detached thread; nothing it throws leaves the thread.
template <class Fn>
void detach(Fn fn) {
  std::thread([fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (...) {
    }
  }).detach();
}

}  // namespace

Result<std::string> start_background_command(BackgroundRegistry& registry,
                                             const std::filesystem::path& project,
                                             std::string_view command_line,
                                             const exec::SandboxSettings* sandbox) {
  // The check and a reserved place are one step, so that starts at the same
  // moment cannot pass the limit together.
  {
    auto held = TRY(registry.table.lock());
    auto& table = *held;
    std::size_t running = table.starting;
    for (const auto& [id, cmd] : table.entries) {
      if (is_running(*cmd, RunningIfUnknown::No)) ++running;
    }
    if (running >= kMaxRunning) return fail(std::string(kTooMany));
    ++table.starting;
  }
  auto release = [&registry] {
    if (auto held = registry.table.lock()) --(*held)->starting;
  };

  const exec::ProcessDescription d = exec::command_line_process(project, command_line, sandbox);
  platform::SpawnOptions o = exec::start_options(d);
  o.stdin_mode = o.stdout_mode = o.stderr_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  auto child = platform::spawn(o);
  if (!child) {
    release();
    return fail("Could not start the command: " + child.error().message);
  }

  auto cmd = std::make_shared<BackgroundCommand>();
  cmd->command = std::string(command_line);
  cmd->project = project;
  cmd->input = std::move(child->stdin_pipe());
  try {
    detach([fd = std::move(child->stdout_pipe()), cmd]() mutable {
      drain_background_pipe(std::move(fd), cmd);
    });
    detach([fd = std::move(child->stderr_pipe()), cmd]() mutable {
      drain_background_pipe(std::move(fd), cmd);
    });
    // The waiter owns the child; `ended` is set even when it fails.
    detach([c = std::move(*child), cmd]() mutable {
      struct SetEnded {
        CancelToken ended;
        ~SetEnded() { ended.cancel(); }
      } set_ended{cmd->ended};
      wait_background_exit(std::move(c), cmd);
    });
  } catch (const std::exception& e) {
    // A thread that could not start: the child is ended as it is dropped.
    release();
    return fail(std::string("Could not start the command: ") + e.what());
  }

  std::string id = fmt::format("bg{}", registry.last_id.fetch_add(1) + 1);
  auto held = registry.table.lock();
  if (!held) {
    // Unlisted, nothing could stop it later: stop it now.
    cmd->stop.cancel();
    return fail(held.error());
  }
  --(*held)->starting;
  (*held)->entries.emplace(id, std::move(cmd));
  return id;
}

Result<std::shared_ptr<BackgroundCommand>> find_background_command(
    BackgroundRegistry& registry, const std::filesystem::path& project, std::string_view id) {
  auto held = TRY(registry.table.lock());
  const auto& entries = held->entries;
  auto it = entries.find(std::string(id));
  if (it == entries.end() || !same_folder(it->second->project, project)) {
    return fail(not_found(id));
  }
  return it->second;
}

Result<void> kill_background_command(BackgroundRegistry& registry,
                                     const std::filesystem::path& project, std::string_view id) {
  std::shared_ptr<BackgroundCommand> cmd = TRY(find_background_command(registry, project, id));
  cmd->stop.cancel();
  return {};
}

std::vector<BackgroundCommandInfo> list_background_commands(BackgroundRegistry& registry,
                                                            const std::filesystem::path& project) {
  std::vector<BackgroundCommandInfo> list;
  auto held = registry.table.lock();
  if (!held) return list;
  for (const auto& [id, cmd] : (*held)->entries) {
    if (same_folder(cmd->project, project)) {
      list.push_back({id, cmd->command, is_running(*cmd, RunningIfUnknown::No)});
    }
  }
  return list;
}

Result<std::string> wait_background_output(BackgroundRegistry& registry,
                                           const std::filesystem::path& project,
                                           std::string_view id, std::chrono::milliseconds wait,
                                           const CancelToken* cancel) {
  std::shared_ptr<BackgroundCommand> found = TRY(find_background_command(registry, project, id));
  BackgroundCommand& cmd = *found;
  const auto deadline =
      Clock::now() + std::clamp(wait, std::chrono::milliseconds::zero(),
                                std::chrono::milliseconds(std::chrono::hours(24)));
  bool running = true;
  for (;;) {
    bool fresh = has_unread(cmd);
    running = is_running(cmd, RunningIfUnknown::Yes);
    if (fresh || !running || Clock::now() >= deadline) break;
    if (!pause(kOutputStep, cancel)) return fail_code(base::kCancelled, "Stopped.");
  }
  if (!pause(kOutputStep, cancel)) return fail_code(base::kCancelled, "Stopped.");

  std::string text;
  {
    auto held = TRY(cmd.output.lock());
    OutputBuffer& b = *held;
    std::size_t take = std::min(b.unread, b.data.size());
    // While the command runs, a character whose last bytes have not arrived
    // yet stays unread, so that it is reported whole next time.
    const std::size_t held_back = running ? incomplete_tail(b.data) : 0;
    take = take > held_back ? take - held_back : 0;
    text = decode_lossy(std::string_view(b.data).substr(b.data.size() - held_back - take, take));
    b.unread = std::min(b.unread, held_back);
  }
  std::string state;
  {
    auto held = TRY(cmd.status.lock());
    const CommandStatus& s = *held;
    if (s.running) {
      state = "still running";
    } else if (s.exit_code) {
      state = fmt::format("ended, exit code {}", *s.exit_code);
    } else {
      state = "ended, exit code unknown";
    }
  }
  std::string body =
      text.empty() ? "(no new output)" : exec::keep_output_tail(text, kAnswerOutputLimit);
  return fmt::format("{}\n[{}: {}]", body, id, state);
}

Result<void> send_background_input(BackgroundRegistry& registry,
                                   const std::filesystem::path& project, std::string_view id,
                                   std::string_view text) {
  std::shared_ptr<BackgroundCommand> found = TRY(find_background_command(registry, project, id));
  BackgroundCommand& cmd = *found;
  std::string line(text);
  line += '\n';
  const auto deadline = Clock::now() + kInputWriteLimit;
  auto not_taken = [&](std::size_t written) {
    return fail(fmt::format(fmt::runtime(kInputNotTaken), kInputWriteLimit.count(),
                            line.size() - written, line.size()));
  };
  std::unique_lock held(cmd.input_lock, deadline);
  if (!held) return not_taken(0);
  if (!cmd.input) return fail("That command does not take input.");
  auto written = cmd.input.write_some_until(line, deadline);
  if (!written) return fail("Could not send the input: " + written.error().message);
  if (*written < line.size()) return not_taken(*written);
  return {};
}

void stop_all_background_commands(BackgroundRegistry& registry) {
  std::vector<std::shared_ptr<BackgroundCommand>> all;
  if (auto held = registry.table.lock()) {
    for (const auto& [id, cmd] : (*held)->entries) all.push_back(cmd);
  }
  for (const auto& cmd : all) cmd->stop.cancel();
  for (const auto& cmd : all) {
    if (is_running(*cmd, RunningIfUnknown::Yes)) cmd->ended.wait_for(kStopWait);
  }
}

void write_background_command(json::Writer& w, const BackgroundCommandInfo& info) {
  w.begin_object()
      .field("id", info.id)
      .field("command", info.command)
      .field("running", info.running)
      .end_object();
}

}  // namespace tarnix::procs
