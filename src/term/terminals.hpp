#pragma once
// The integrated terminals: the person's shell on a pseudo-terminal in a
// project folder, fed by the front end and read by a detached thread per
// terminal, whose output goes out as `term` events.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "platform/pty.hpp"

namespace tarnix::term {

inline constexpr std::string_view kTerminalClosed = "That terminal is closed.";
inline constexpr std::size_t kReadSize = 8192;

// The sizes a terminal takes; limit_cols and limit_rows raise or lower a
// size outside its range to the nearest bound.
inline constexpr std::uint16_t kMinCols = 2;
inline constexpr std::uint16_t kMaxCols = 500;
inline constexpr std::uint16_t kMinRows = 2;
inline constexpr std::uint16_t kMaxRows = 300;

std::uint16_t limit_cols(std::uint16_t cols);
std::uint16_t limit_rows(std::uint16_t rows);

// Sends one `term` event payload (JSON text) to every window.
using EmitFn = std::function<void(std::string payload)>;

// {"data": standard Base64 of the bytes, or null, "id": id}
std::string terminal_output_payload(std::string_view id, std::optional<std::string_view> bytes);

class InputWriter;

// One open terminal.
struct Terminal {
  platform::Fd pty;                    // sets the size
  std::shared_ptr<InputWriter> input;  // the shell's typed input
  std::shared_ptr<platform::PtyProcess> killer;
};

// Lets output events through until the program's exit shuts it; shared with
// the reader threads, which may outlive the table.
class EventGate {
 public:
  void emit(const EmitFn& emit, std::string payload);
  void shut();

 private:
  std::mutex mutex_;
  bool shut_ = false;
};

struct Terminals {
  Guarded<std::map<std::string, Terminal, std::less<>>> table;
  std::shared_ptr<EventGate> gate = std::make_shared<EventGate>();
};

// Starts the person's shell in `folder` on a pseudo-terminal of the limited
// size and its reader thread; returns the new terminal's id (32 hex digits).
// The reader's events may come before this returns.
Result<std::string> open_terminal(Terminals& terminals, const std::filesystem::path& folder,
                                  std::uint16_t cols, std::uint16_t rows, EmitFn emit);

// Hands `data` to the terminal's shell as typed input, in call order. The
// bytes are written by the terminal's own thread, so a shell that does not
// read holds up nobody; a write that failed is reported by the next call.
Result<void> write_terminal(Terminals& terminals, std::string_view id, std::string_view data);

// Sets the terminal's size (limited as when opening).
Result<void> resize_terminal(Terminals& terminals, std::string_view id, std::uint16_t cols,
                             std::uint16_t rows);

// Removes the terminal and ends every process of its shell's session; the
// reader then sends the final event. An unknown id does nothing.
void close_terminal(Terminals& terminals, std::string_view id);

// For the program's exit: shuts the events and closes every terminal.
void close_all_terminals(Terminals& terminals);

}  // namespace tarnix::term
