#pragma once
// The console's standard input: whether it is a terminal, and reading it in
// lines from several threads.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.hpp"
#include "base/error.hpp"

namespace tarnix::platform {

// True when standard input is a terminal.
bool stdin_is_terminal();

// Lines read from a descriptor (not owned) that several threads share: one
// caller reads at a time, and bytes read beyond a line's end are kept for
// the next call.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line with its line feed (the last line of the input may have
  // none); none at the end of input. A read error fails with the system's
  // text. When `cancel` is set before a whole line has arrived, fails with
  // base::kCancelled; what was read of the line stays for the next call,
  // so a cancelled read never takes a line.
  Result<std::optional<std::string>> read_line(const CancelToken* cancel = nullptr);

  // When the descriptor is a terminal, drops what was typed and not taken
  // yet: the bytes kept from earlier reads and the input the terminal holds
  // unread. Waits for a read under way to end; gives up, dropping nothing,
  // when `cancel` is set first. Does nothing for a pipe or a file.
  void discard_unread(const CancelToken* cancel = nullptr);

 private:
  // The system's part. One read of what the descriptor has: none at the end
  // of input, an empty text when a read was broken off with nothing read;
  // fails with base::kCancelled when `cancel` is set first.
  Result<std::optional<std::string>> read_some(const CancelToken* cancel);
  // Whether the descriptor is a terminal (a console), whose input a person types.
  bool reads_typed_input() const;
  // Drops the input the terminal holds unread.
  void drop_typed_input();
  // Waits for the reader's turn; false when `cancel` was set first.
  bool wait_turn(std::unique_lock<std::mutex>& held, const CancelToken* cancel);

  int fd_;
  std::mutex mutex_;
  std::condition_variable_any free_;
  bool busy_ = false;  // a caller is reading
  std::string pending_;
};

// The reader of the process's standard input, one for the whole process.
LineReader& stdin_reader();

}  // namespace tarnix::platform
