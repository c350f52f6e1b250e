/*
 * Runs one command and collects its output with a bound on both time and memory. The process is
 * spawned with pipes, detached threads feed its input and append both output streams to one shared
 * buffer, and the calling thread waits for exit, time limit or cancellation. It then gives the
 * readers a short grace period before it copies, decodes and cuts the text.
 */
#include "exec/command_runner.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/utf8.hpp"
#include "exec/command_builder.hpp"
#include "exec/sandboxed_command.hpp"

namespace tarnix::exec {
namespace {

// Counts the readers that have finished, so the runner can wait for them
// with a limit and then leave them behind.
struct ReadersDone {
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;

  void finish() {
    {
      std::lock_guard held(mutex);
      ++finished;
    }
    changed.notify_all();
  }
  void wait_for(int count, std::chrono::milliseconds limit) {
    std::unique_lock held(mutex);
    // The predicate covers readers that finished before the wait began. Running out of time is not
    // reported; the caller goes on with what has arrived.
    changed.wait_for(held, limit, [&] { return finished >= count; });
  }
};

platform::SpawnOptions spawn_options(const ProcessDescription& d, bool with_input) {
  platform::SpawnOptions o = start_options(d);
  o.stdin_mode = with_input ? platform::Stdio::pipe : platform::Stdio::null;
  o.stdout_mode = platform::Stdio::pipe;
  o.stderr_mode = platform::Stdio::pipe;
  // Matters for the early return on a failed wait, where kill_tree is not called.
  o.kill_on_drop = true;
  return o;
}

}  // namespace

platform::SpawnOptions start_options(const ProcessDescription& d) {
  platform::SpawnOptions o;
  o.program = d.program;
  o.args = d.args;
  o.working_dir = d.working_dir;
  o.env_set = d.env;
  return o;
}

void drain_pipe_task(platform::Fd pipe, std::shared_ptr<OutputBuffer> buffer) {
  std::array<char, kPipeReadPiece> chunk;
  for (;;) {
    auto got = pipe.read_some(chunk);
    if (!got || *got == 0) return;
    auto held = buffer->lock();
    // Keeps reading even though the piece is lost, because a child whose pipe fills up would
    // block.
    if (!held) continue;
    std::string& bytes = **held;
    bytes.append(chunk.data(), *got);
    // At 240,000 bytes, a full piece of 8,192 gives 248,192; the first 128,192 are erased and
    // 120,000 stay. Cutting well below the maximum avoids moving the buffer again for every piece.
    if (bytes.size() > kOutputBufferMax) bytes.erase(0, bytes.size() - kOutputBufferKeep);
  }
}

void write_input_task(platform::Fd stdin_pipe, std::string input) {
  // The pipe is owned by this function, so it closes on return and the child sees the end of its
  // input.
  [[maybe_unused]] auto ignored = stdin_pipe.write_all(input);
}

Result<CommandOutput> run_command_line(std::string_view command_line,
                                       const std::filesystem::path& project,
                                       std::chrono::nanoseconds time_limit,
                                       const CancelToken& cancel, std::optional<std::string> input,
                                       const SandboxSettings* sandbox) {
  const ProcessDescription description = command_line_process(project, command_line, sandbox);
  auto child = platform::spawn(spawn_options(description, input.has_value()));
  if (!child) return fail("Could not start the command: " + child.error().message);

  // Reader and writer threads are detached: a descendant that keeps a pipe
  // open must not hold up the result. Exceptions stay inside them (a failed
  // append poisons the buffer).
  if (input) {
    // Writing here could block on a child that does not read, so it gets its own thread while
    // output is drained.
    std::thread([fd = std::move(child->stdin_pipe()), bytes = std::move(*input)]() mutable {
      try {
        write_input_task(std::move(fd), std::move(bytes));
      } catch (...) {
      }
    }).detach();
  }
  // Shared ownership lets a reader that outlives this call go on using the buffer and the counter.
  auto buffer = std::make_shared<OutputBuffer>();
  auto done = std::make_shared<ReadersDone>();
  for (platform::Fd* pipe : {&child->stdout_pipe(), &child->stderr_pipe()}) {
    std::thread([fd = std::move(*pipe), buffer, done]() mutable {
      try {
        drain_pipe_task(std::move(fd), buffer);
      } catch (...) {
      }
      // Outside the try block, so a reader that failed is counted too.
      done->finish();
    }).detach();
  }

  CommandOutput result;
  const auto waited = TRY(child->wait_for(time_limit, &cancel));
  switch (waited.end) {
    case platform::WaitEnd::exited:
      result.exit_code = waited.status.code;
      break;
    case platform::WaitEnd::timed_out:
      result.timed_out = true;
      child->kill_tree();
      break;
    case platform::WaitEnd::cancelled:
      result.stopped = true;
      child->kill_tree();
      break;
  }

  // Two readers, one per stream. If a background descendant holds a pipe open, the result leaves
  // after 1.5 seconds with the output so far.
  done->wait_for(2, kOutputGrace);
  std::string bytes;
  // Copied under the lock because a reader left behind may still append.
  if (auto held = buffer->lock()) bytes = **held;
  // Decoding comes first, so the limit applies to the decoded text, which can be longer than the
  // raw bytes.
  result.output = keep_output_tail(decode_lossy(bytes), kCommandOutputLimit);
  return result;
}

}  // namespace tarnix::exec
