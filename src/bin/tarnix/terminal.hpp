#pragma once
// Where the program meets the console during a conversation: reading lines,
// showing what the agent does, asking the person for permission, and
// turning Ctrl+C into the cancellation of the running task.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/turn_context.hpp"
#include "base/cancel.hpp"
#include "bin/tarnix/console.hpp"
#include "perms/permissions.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"
#include "session/front_end_records.hpp"

namespace tarnix::cli {

// The next line of `input` without the carriage returns and line feeds at
// its end (an empty line gives ""), bytes that are not UTF-8 replaced by
// U+FFFD; none at the end of input, on a read error, and when `cancel` is
// set before a whole line arrived (then nothing is consumed). Blocks.
std::optional<std::string> read_stdin_line(platform::LineReader& input = platform::stdin_reader(),
                                           const CancelToken* cancel = nullptr);

// Takes the next Ctrl+C while it lives and cancels the task's token with
// it. A second Ctrl+C, or one when no listener lives, ends the process.
class CtrlCListener {
 public:
  CtrlCListener() = default;
  explicit CtrlCListener(platform::InterruptWatch watch) : watch_(std::move(watch)) {}

  // Stops listening; Ctrl+C ends the process again. Also on destruction.
  void abort();

 private:
  std::optional<platform::InterruptWatch> watch_;
};

// Starts listening for the task that `cancel` stops. When Ctrl+C cannot
// be taken, the listener does nothing and nothing is reported.
CtrlCListener listen_for_ctrl_c(CancelToken cancel);

// Streams and input of a TerminalSink; tests replace them.
struct TerminalIo {
  Printer out = write_stdout;
  Printer err = write_stderr;
  platform::LineReader* input = &platform::stdin_reader();
};

// The command-line program's side of a turn: what the agent reports goes to
// the terminal, and permission questions are asked there. Shared by the
// turn and its tool calls; every operation may be called from any thread.
class TerminalSink : public agent::AgentSink {
 public:
  explicit TerminalSink(bool stdin_is_terminal, TerminalIo io = {});

  // The token of the running task: a question waiting when it is set is
  // denied, and the line it was waiting for stays for the next reader.
  void set_task_token(CancelToken cancel);

  // agent::AgentSink: print_agent_event, and ask_permission_on_terminal on
  // the calling thread (the tool call's, which waits for the answer anyway)
  // with the task's token.
  void send(const session::AgentEvent& event) override;
  OneShotReceiver<perms::Decision> ask(const session::ApprovalRequest& request) override;

  bool stdin_is_terminal() const { return stdin_is_terminal_; }

  // Writes what the event shows: answer text to standard output, a line
  // for each finished tool call and each notice to the error stream, and
  // nothing for the other kinds. One write per event; never fails.
  void print_agent_event(session::AgentEvent event);

  // Asks the person on the terminal and waits for the answer. Without a
  // terminal on standard input, refuses at once without reading; with one,
  // what was typed before the question is shown is dropped first. Questions
  // are asked one after another: the next one is shown only when the one
  // before it has its answer, so a typed line answers the question shown
  // last. When `cancel` is set first, or the question cannot be shown, the
  // answer is a deny with an empty feedback and no line is taken. Never
  // fails.
  perms::Decision ask_permission_on_terminal(session::ApprovalRequest request,
                                             const CancelToken& cancel);

 private:
  void write(const Printer& to, std::string_view text, bool* ok = nullptr);

  bool stdin_is_terminal_;
  TerminalIo io_;
  Guarded<CancelToken> task_token_;
  std::mutex write_mutex_;
  std::mutex question_mutex_;
  std::condition_variable_any question_free_;
  bool question_open_ = false;
};

// The sink for this process, with standard input tested once now.
std::shared_ptr<TerminalSink> make_terminal_sink();

}  // namespace tarnix::cli
