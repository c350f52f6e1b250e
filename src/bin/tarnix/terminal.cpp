/*
 * Puts a conversation on the console: agent events become text on two output streams, and a
 * permission question becomes one typed line that is turned into a decision. A question waits for
 * its turn, drops earlier typing, is shown, and only then reads its line; that order ties the
 * answer to the question on screen. Writes share one mutex while questions use another with a
 * flag, so other threads can still print while a question is open. The task's token can end both
 * the wait for a turn and the wait for a line.
 */
#include "bin/tarnix/terminal.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "base/overloaded.hpp"
#include "base/utf8.hpp"

namespace tarnix::cli {
namespace {

// Frees the question turn when a question ends, however it ends.
struct QuestionTurn {
  // References to the sink's own members, so this guard has to end before the sink does.
  std::mutex& mutex;
  std::condition_variable_any& free;
  bool& open;
  ~QuestionTurn() {
    {
      // The flag changes under the mutex so that a waiter cannot test it and then miss the
      // notification.
      std::lock_guard<std::mutex> held(mutex);
      open = false;
    }
    // Waking one waiter is enough because only one can take the turn; it wakes the next when its
    // own question ends.
    free.notify_one();
  }
};

// "a" counts as Always only when the request is rememberable; otherwise it falls through and
// becomes a Deny with the feedback "a".
perms::Decision decide(std::string_view typed, bool rememberable) {
  const std::string_view answer = trim(typed);
  if (answer == "y" || answer == "Y" || answer == "yes") return perms::decision::Allow{};
  if (rememberable && (answer == "a" || answer == "A")) return perms::decision::Always{};
  if (answer == "n" || answer == "N" || answer == "no" || answer.empty()) {
    return perms::decision::Deny{};
  }
  // Any other text is a refusal that carries the person's words: "use git mv" denies the call with
  // that feedback. The comparison is exact, so "YES" also ends here.
  return perms::decision::Deny{std::string(answer)};
}

// The request's name, title and preview go through strip_control_chars first, and the layout's own
// line feeds are added afterwards. Url and None previews add no line.
std::string question_text(const session::ApprovalRequest& request) {
  std::string text = fmt::format("\n{} wants to run: {}\n", strip_control_chars(request.name),
                                 strip_control_chars(request.title));
  std::visit(Overloaded{
                 [&](const session::preview::Command& p) {
                   text += fmt::format("  {}\n", strip_control_chars(p.command));
                 },
                 [&](const session::preview::Diff& p) {
                   text += fmt::format("{}\n", strip_control_chars(p.diff));
                 },
                 [&](const session::preview::Json& p) {
                   text += fmt::format("{}\n", strip_control_chars(p.text));
                 },
                 [](const session::preview::Url&) {},
                 [](const session::preview::None&) {},
             },
             request.preview);
  if (request.risk) text += fmt::format("Warning: {}\n", *request.risk);
  // The "[a]lways" choice depends on the same flag that decide receives; the two must stay in
  // step.
  text += fmt::format("Allow? [y]es, [n]o{} or say what to do instead: ",
                      request.rememberable ? ", [a]lways" : "");
  return text;
}

}  // namespace

std::optional<std::string> read_stdin_line(platform::LineReader& input, const CancelToken* cancel) {
  auto read = input.read_line(cancel);
  // The outer test catches a read error and the inner one a missing line; the caller cannot tell
  // them apart.
  if (!read || !*read) return std::nullopt;
  std::string line = std::move(**read);
  if (!is_valid_utf8(line)) line = base::decode_lossy(line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void CtrlCListener::abort() {
  if (watch_) watch_->stop();
  // Emptying the optional makes a second abort do nothing.
  watch_.reset();
}

CtrlCListener listen_for_ctrl_c(CancelToken cancel) {
  // The callback holds its own copy of the token, so it does not depend on the caller's variable.
  auto watch = platform::InterruptWatch::start([cancel] { cancel.cancel(); });
  if (!watch) return CtrlCListener();
  return CtrlCListener(std::move(*watch));
}

TerminalSink::TerminalSink(bool stdin_is_terminal, TerminalIo io)
    : stdin_is_terminal_(stdin_is_terminal), io_(std::move(io)) {}

void TerminalSink::set_task_token(CancelToken cancel) {
  if (auto held = task_token_.lock()) **held = std::move(cancel);
}

void TerminalSink::send(const session::AgentEvent& event) {
  print_agent_event(event);
}

OneShotReceiver<perms::Decision> TerminalSink::ask(const session::ApprovalRequest& request) {
  // A poisoned token slot leaves a token nobody cancels: the question waits
  // for its line as it would without one.
  CancelToken token = task_token_.read_or(CancelToken());
  auto [answer, receiver] = one_shot<perms::Decision>();
  // Blocks until the question is decided, so the receiver already has its answer when it is
  // returned.
  answer.send(ask_permission_on_terminal(request, token));
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(receiver);
}

void TerminalSink::write(const Printer& to, std::string_view text, bool* ok) {
  // Held for the whole print, so texts from different threads do not mix within one write.
  std::lock_guard<std::mutex> held(write_mutex_);
  auto written = to(text);
  if (ok) *ok = written.has_value();
}

void TerminalSink::print_agent_event(session::AgentEvent event) {
  // A failed write is dropped: the turn goes on whether or not the person
  // can see it.
  std::visit(
      Overloaded{
          [&](const session::event::Text& e) { write(io_.out, strip_control_chars(e.text)); },
          [&](const session::event::ItemAdded& e) {
            // An Assistant item writes only a line break; answer text is printed by the Text case
            // alone. Tool and notice lines go to the other stream, which keeps them out of
            // redirected standard output.
            std::visit(Overloaded{
                           [](const session::item::User&) {},
                           [&](const session::item::Assistant&) { write(io_.out, "\n"); },
                           [&](const session::item::Tool& t) {
                             write(io_.err, fmt::format("\n{} {} {}\n", t.ok ? "\u2713" : "\u2717",
                                                        strip_control_chars(t.name),
                                                        strip_control_chars(t.title)));
                           },
                           [&](const session::item::Notice& n) {
                             write(io_.err,
                                   fmt::format("\n[{}] {}\n", n.code, strip_control_chars(n.text)));
                           },
                       },
                       e.item);
          },
          [](const auto&) {},
      },
      event);
}

perms::Decision TerminalSink::ask_permission_on_terminal(session::ApprovalRequest request,
                                                         const CancelToken& cancel) {
  if (!stdin_is_terminal_) {
    write(io_.err,
          fmt::format("\nRefused (nobody to ask): {} {}\n", strip_control_chars(request.name),
                      strip_control_chars(request.title)));
    return perms::decision::Deny{};
  }

  {
    std::unique_lock<std::mutex> held(question_mutex_);
    // The mutex is released while waiting. False means the token was set while another question
    // was still open; this thread has not taken the turn, so it has nothing to free.
    if (!question_free_.wait(held, cancel.stop_token(), [&] { return !question_open_; })) {
      return perms::decision::Deny{};
    }
    // A flag marks the turn instead of a mutex held during the read, so that waiting threads can
    // still be cancelled.
    question_open_ = true;
  }
  // From here on each return frees the turn through this guard.
  QuestionTurn turn{question_mutex_, question_free_, question_open_};
  // The wait returns its predicate's value, so with a free turn it gives true even if the token is
  // already set. This second test stops a cancelled task from showing its question.
  if (cancel.is_cancelled()) return perms::decision::Deny{};

  // What was typed before the question is shown answers nothing: a line
  // typed while the agent worked must not approve an action unseen.
  io_.input->discard_unread(&cancel);
  // An answer to a question the person could not see is no answer.
  bool shown = false;
  write(io_.err, question_text(request), &shown);
  if (!shown) return perms::decision::Deny{};

  auto line = read_stdin_line(*io_.input, &cancel);
  // End of input, a read error and a cancelled read all become "n", a Deny without feedback.
  return decide(line.value_or("n"), request.rememberable);
}

std::shared_ptr<TerminalSink> make_terminal_sink() {
  return std::make_shared<TerminalSink>(platform::stdin_is_terminal());
}

}  // namespace tarnix::cli
