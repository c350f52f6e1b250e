// The line reader's share that both systems have: whose turn it is to read,
// the bytes kept between reads, and the lines cut from them. The system's
// own reading is in its folder.

#include <utility>

#include "platform/console.hpp"

namespace tarnix::platform {
namespace {

Error cancelled() {
  return Error::from_code(base::kCancelled, "The read was cancelled.");
}

// Frees the reader's turn when the read ends, however it ends.
struct Turn {
  std::mutex& mutex;
  std::condition_variable_any& free;
  bool& busy;
  ~Turn() {
    {
      std::lock_guard<std::mutex> held(mutex);
      busy = false;
    }
    free.notify_one();
  }
};

}  // namespace

bool LineReader::wait_turn(std::unique_lock<std::mutex>& held, const CancelToken* cancel) {
  if (cancel) return free_.wait(held, cancel->stop_token(), [&] { return !busy_; });
  free_.wait(held, [&] { return !busy_; });
  return true;
}

Result<std::optional<std::string>> LineReader::read_line(const CancelToken* cancel) {
  {
    std::unique_lock<std::mutex> held(mutex_);
    if (!wait_turn(held, cancel)) return fail(cancelled());
    busy_ = true;
  }
  Turn turn{mutex_, free_, busy_};
  // Only the caller whose turn it is touches pending_.
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    if (cancel && cancel->is_cancelled()) return fail(cancelled());
    const std::optional<std::string> got = TRY(read_some(cancel));
    if (!got) {
      if (pending_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(pending_, {}));
    }
    pending_ += *got;
  }
}

void LineReader::discard_unread(const CancelToken* cancel) {
  // A pipe or a file holds what was sent on purpose, not typed.
  if (!reads_typed_input()) return;
  std::unique_lock<std::mutex> held(mutex_);
  if (!wait_turn(held, cancel)) return;
  pending_.clear();
  drop_typed_input();
}

LineReader& stdin_reader() {
  // Never destroyed: a reader thread may still wait on it while the process
  // exits.
  static LineReader* reader = new LineReader(0);
  return *reader;
}

}  // namespace tarnix::platform
