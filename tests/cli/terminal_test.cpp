// Lines read from the console, what a turn shows there, the permission
// question, and Ctrl+C.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bin/tarnix/terminal.hpp"
#include "platform/process.hpp"

namespace cli = tarnix::cli;
namespace perms = tarnix::perms;
namespace platform = tarnix::platform;
namespace session = tarnix::session;
using namespace std::chrono_literals;
using tarnix::CancelToken;

namespace {

// A pipe whose read end feeds a LineReader, as standard input would.
struct Input {
  platform::Fd read_end, write_end;
  // Built in the constructor's body, once the pipe exists. It is declared last so that it is
  // destroyed before the descriptor it reads from.
  std::optional<platform::LineReader> reader;

  Input() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = platform::Fd(fds[0]);
    write_end = platform::Fd(fds[1]);
    reader.emplace(read_end.get());
  }
  // Tests often type before anything reads, so the text has to fit in the pipe's buffer; a longer
  // one would block the write. A failed ASSERT leaves this function alone, and the calling test
  // goes on.
  void type(std::string_view text) { ASSERT_TRUE(write_end.write_all(text)); }
  // Drops the sole write end, which is what lets the reader see the end of input after the bytes
  // already typed.
  void close() { write_end.reset(); }
};

// What the printers received, safe to read while other threads write.
struct Captured {
  // Guards both strings while printers may still run. Tests read them without it once the threads
  // that print are joined.
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;

  // The printer keeps references to this object and to the string, so it must not outlive them.
  // The string has to be out or err of this same object, or the lock would not cover it.
  cli::Printer to(std::string& stream) {
    return [this, &stream](std::string_view text) -> tarnix::Result<void> {
      {
        std::lock_guard<std::mutex> held(mutex);
        stream += text;
      }
      // Called after the lock is released, so a woken waiter can take the mutex at once.
      changed.notify_all();
      return {};
    };
  }
  // Waits (at most 10 s) until the error stream holds `text` `times` times.
  bool wait_err(std::string_view text, int times) {
    std::unique_lock<std::mutex> held(mutex);
    // The condition runs again after a wake-up and counts from the start of err each time, so text
    // that came before the wait is found too. The count lets a test wait for the second of two
    // equal questions.
    return changed.wait_for(held, 10s, [&] {
      int found = 0;
      for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++found;
      return found >= times;
    });
  }
};

TEST(ReadStdinLine, EndsOfLinesAndOfInput) {
  // Every carriage return directly before the line feed is dropped ("x\r\r\n" gives "x"), while
  // one inside the line, and spaces and tabs at its ends, stay. Text without a final line feed is
  // still a line, but empty input gives none.
  struct Case {
    std::string input;
    std::vector<std::optional<std::string>> lines;  // then none
  } cases[] = {
      {"abc", {"abc"}},
      {"\r\n", {""}},
      {"x\r\r\n", {"x"}},
      {"\n\nz\n", {"", "", "z"}},
      {" a \t\r\n", {" a \t"}},
      {"in\rside\n", {"in\rside"}},
      {"caf\xc3\xa9\n", {"caf\xc3\xa9"}},
      // Bytes that are not UTF-8 are replaced; such a line never ends the input.
      {"\xff\xfe\nok\n", {"\uFFFD\uFFFD", "ok"}},
      {"a\xc3\n", {"a\uFFFD"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Input in;
    in.type(c.input);
    in.close();
    for (const auto& want : c.lines) EXPECT_EQ(cli::read_stdin_line(*in.reader), want);
    // Asked twice, since the end of input has to stay the end: a second read must neither block
    // nor return an old line again.
    EXPECT_EQ(cli::read_stdin_line(*in.reader), std::nullopt);
    EXPECT_EQ(cli::read_stdin_line(*in.reader), std::nullopt);
  }
}

TEST(ReadStdinLine, CancelledReadTakesNoLine) {
  Input in;
  // Half a line without its end, so the read has to wait for more until it is cancelled.
  in.type("hel");
  CancelToken cancel;
  // May cancel before or after the read begins; the result has to be the same in both orders.
  std::thread stopper([&] { cancel.cancel(); });
  EXPECT_EQ(cli::read_stdin_line(*in.reader, &cancel), std::nullopt);
  stopper.join();
  // The cancelled read must have kept "hel": with "lo" it makes "hello". "next" comes in the same
  // write and has to be kept for the following call.
  in.type("lo\nnext\n");
  EXPECT_EQ(cli::read_stdin_line(*in.reader), "hello");
  EXPECT_EQ(cli::read_stdin_line(*in.reader), "next");
}

session::item::Tool tool_item(bool ok, std::string name, std::string title) {
  session::item::Tool t;
  t.id = "call_1";
  t.name = std::move(name);
  t.title = std::move(title);
  t.ok = ok;
  return t;
}

TEST(PrintAgentEvent, OutputPerEvent) {
  // Control characters are taken out but the printable rest of a sequence stays, so "\x1b[31m"
  // shows as "[31m"; line feeds are kept. The assistant item adds just a line end, because its
  // text was already printed piece by piece by Text events. A tool's ok flag chooses between the
  // marks U+2713 and U+2717, and tools and notices go to the error stream.
  struct Case {
    session::AgentEvent event;
    std::string out, err;
  } cases[] = {
      {session::event::Text{"Hi \x1b[31mthere\x07\r\n"}, "Hi [31mthere\n", ""},
      {session::event::ItemAdded{session::item::Assistant{"Hi there"}}, "\n", ""},
      {session::event::ItemAdded{session::item::User{"hello", {}}}, "", ""},
      {session::event::ItemAdded{tool_item(true, "read_file", "Read a.txt")}, "",
       "\n\u2713 read_file Read a.txt\n"},
      {session::event::ItemAdded{tool_item(false, "run_command", "Run\r make\x1b")}, "",
       "\n\u2717 run_command Run make\n"},
      // A name the model made up is cleaned like any other text from it.
      {session::event::ItemAdded{tool_item(false, "x\x1b]0;t\x07", "T")}, "", "\n\u2717 x]0;t T\n"},
      {session::event::ItemAdded{session::item::Notice{"stopped", "Stopped.\x1b[2J"}}, "",
       "\n[stopped] Stopped.[2J\n"},
      {session::event::Thinking{"hmm"}, "", ""},
      {session::event::ToolStart{"c", "read_file", "Read"}, "", ""},
      {session::event::ToolEnd{"c"}, "", ""},
      {session::event::Todos{}, "", ""},
      {session::event::Usage{1, 2, 0.5, "m"}, "", ""},
      {session::event::Status{"compacting"}, "", ""},
      {session::event::Error{"network", "No network."}, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.out + c.err);
    Captured got;
    // There is no reader, since printing events takes no input. A new sink for each case keeps one
    // case's output from changing the next.
    cli::TerminalSink sink(true, {got.to(got.out), got.to(got.err), nullptr});
    sink.print_agent_event(c.event);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

TEST(PrintAgentEvent, FailedWritesAreDropped) {
  // One list for both streams, so it also shows the order of writes between them.
  std::vector<std::string> tried;
  auto broken = [&](std::string_view text) -> tarnix::Result<void> {
    tried.emplace_back(text);
    return tarnix::fail("closed");
  };
  cli::TerminalSink sink(true, {broken, broken, nullptr});
  sink.print_agent_event(session::event::Text{"a"});
  sink.print_agent_event(session::event::ItemAdded{tool_item(true, "t", "x")});
  sink.print_agent_event(session::event::Text{"b"});
  // Each text is tried once, and nothing that failed is kept for later.
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "\n\u2713 t x\n", "b"}));
}

// A type of its own instead of bool: a string literal converts to bool without a word, so a title
// or risk passed in the wrong place would compile.
enum class Rememberable : bool { No, Yes };

session::ApprovalRequest request(session::Preview preview,
                                 Rememberable rememberable = Rememberable::Yes,
                                 std::optional<std::string> risk = std::nullopt,
                                 std::string title = "Run the tests") {
  session::ApprovalRequest r;
  r.id = "call_7";
  r.name = "run_command";
  r.title = std::move(title);
  r.kind = session::ApprovalKind::Command;
  r.risk = std::move(risk);
  r.preview = std::move(preview);
  // Decides whether the question offers [a]lways, and whether "a" is taken as that answer.
  r.rememberable = rememberable == Rememberable::Yes;
  return r;
}

// Neither question ends with a line feed, so the answer is typed on the same line.
constexpr std::string_view kAskAlways = "Allow? [y]es, [n]o, [a]lways or say what to do instead: ";
constexpr std::string_view kAsk = "Allow? [y]es, [n]o or say what to do instead: ";
// A std::string and not a view, so that the expected questions can be put together with +.
const std::string kHead = "\nrun_command wants to run: Run the tests\n";

TEST(AskPermissionOnTerminal, QuestionsAndAnswers) {
  const session::Preview command = session::preview::Command{"make test"};
  // The command of a preview is indented by two spaces. Diff and JSON previews below are printed
  // without an indent, and a Url preview adds nothing to the question.
  const std::string command_question = kHead + "  make test\n" + std::string(kAskAlways);
  using perms::Decision;
  namespace d = perms::decision;
  // Blanks around the answer are cut, the wide space U+3000 included. Then y, Y and yes allow, a
  // and A allow always, and n, N, no, an empty line and the end of input deny. Other text denies
  // and is passed on as what to do instead, so "Yes" gives Deny{"Yes"}, and so does "a" when
  // always was not offered. In a title the tab and line feed stay, but escape, carriage return,
  // U+007F and U+0085 go.
  struct Case {
    session::ApprovalRequest request;
    std::string typed;  // then the end of input
    std::string question;
    Decision decision;
  } cases[] = {
      {request(command), "y\n", command_question, d::Allow{}},
      {request(command), "Y\n", command_question, d::Allow{}},
      {request(command), "yes\n", command_question, d::Allow{}},
      {request(command), " \t y \u3000\n", command_question, d::Allow{}},
      {request(command), "a\n", command_question, d::Always{}},
      {request(command), "A\r\n", command_question, d::Always{}},
      {request(command), "n\n", command_question, d::Deny{}},
      {request(command), "N\n", command_question, d::Deny{}},
      {request(command), "no\n", command_question, d::Deny{}},
      {request(command), "\n", command_question, d::Deny{}},
      {request(command), "", command_question, d::Deny{}},
      {request(command), "Yes\n", command_question, d::Deny{"Yes"}},
      {request(command), "NO\n", command_question, d::Deny{"NO"}},
      {request(command), "  yes please \n", command_question, d::Deny{"yes please"}},
      {request(command, Rememberable::No), "a\n", kHead + "  make test\n" + std::string(kAsk),
       d::Deny{"a"}},
      {request(command, Rememberable::No), "y\n", kHead + "  make test\n" + std::string(kAsk),
       d::Allow{}},
      {request(session::preview::Diff{"a.txt", "@@ -1 +1 @@\n-a\n+b\x1b[0m", 1, 1, false}), "y\n",
       kHead + "@@ -1 +1 @@\n-a\n+b[0m\n" + std::string(kAskAlways), d::Allow{}},
      {request(session::preview::Json{"{\"q\":1}"}), "y\n",
       kHead + "{\"q\":1}\n" + std::string(kAskAlways), d::Allow{}},
      {request(session::preview::Url{"https://example.org/"}), "y\n",
       kHead + std::string(kAskAlways), d::Allow{}},
      {request(session::preview::None{}), "y\n", kHead + std::string(kAskAlways), d::Allow{}},
      {request(command, Rememberable::No, "deletes files"), "y\n",
       kHead + "  make test\nWarning: deletes files\n" + std::string(kAsk), d::Allow{}},
      {request(session::preview::None{}, Rememberable::Yes, std::nullopt,
               "Run\x1b[2J\r\tthis\nnow\x7f\u0085"),
       "n\n", "\nrun_command wants to run: Run[2J\tthis\nnow\n" + std::string(kAskAlways),
       d::Deny{}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.question + " / " + c.typed);
    Input in;
    in.type(c.typed);
    in.close();
    Captured got;
    // The sink gets a pointer into the optional, so the Input has to live longer than the sink and
    // its reader must not be replaced meanwhile.
    cli::TerminalSink sink(true, {got.to(got.out), got.to(got.err), &*in.reader});
    EXPECT_EQ(sink.ask_permission_on_terminal(c.request, CancelToken()), c.decision);
    EXPECT_EQ(got.err, c.question);
    // The question goes to the error stream, which leaves the standard output to the agent's text.
    EXPECT_EQ(got.out, "");
  }
}

TEST(AskPermissionOnTerminal, WithoutTerminalRefusesWithoutReading) {
  Input in;
  // A waiting "y" would allow the command if it were read, so both the Deny below and the line
  // still being there show that nothing was taken.
  in.type("y\n");
  Captured got;
  cli::TerminalSink sink(false, {got.to(got.out), got.to(got.err), &*in.reader});
  auto r = request(session::preview::Command{"make"}, Rememberable::Yes, std::nullopt,
                   "Run\x1b the tests");
  // The name is cleaned in the refusal as well: "run\rcommand" is printed as "runcommand".
  r.name = "run\rcommand";
  EXPECT_EQ(sink.ask_permission_on_terminal(r, CancelToken()),
            perms::Decision(perms::decision::Deny{}));
  EXPECT_EQ(got.err, "\nRefused (nobody to ask): runcommand Run the tests\n");
  EXPECT_EQ(cli::read_stdin_line(*in.reader), "y");  // the line was not taken
}

TEST(AskPermissionOnTerminal, UnshownQuestionIsRefusedWithoutReading) {
  Input in;
  in.type("y\n");
  // Both streams fail, so the user cannot have seen the question. The "y" already typed was then
  // meant for something else and must stay for the next read.
  auto broken = [](std::string_view) -> tarnix::Result<void> { return tarnix::fail("closed"); };
  cli::TerminalSink sink(true, {broken, broken, &*in.reader});
  EXPECT_EQ(sink.ask_permission_on_terminal(request(session::preview::None{}), CancelToken()),
            perms::Decision(perms::decision::Deny{}));
  EXPECT_EQ(cli::read_stdin_line(*in.reader), "y");
}

TEST(AskPermissionOnTerminal, CancelledQuestionTakesNoLine) {
  Input in;
  Captured got;
  cli::TerminalSink sink(true, {got.to(got.out), got.to(got.err), &*in.reader});
  CancelToken cancel;
  std::thread stopper([&] {
    // Cancels once the question is on the screen, so the cancel meets the wait for an answer. The
    // result is not checked: after 10 s it cancels anyway, as the write end stays open and nothing
    // else would end the read.
    got.wait_err(kAskAlways, 1);
    cancel.cancel();
  });
  EXPECT_EQ(sink.ask_permission_on_terminal(request(session::preview::None{}), cancel),
            perms::Decision(perms::decision::Deny{}));
  stopper.join();
  in.type("hello\n");
  EXPECT_EQ(cli::read_stdin_line(*in.reader), "hello");
}

TEST(AskPermissionOnTerminal, QuestionsComeOneAtATime) {
  Input in;
  Captured got;
  cli::TerminalSink sink(true, {got.to(got.out), got.to(got.err), &*in.reader});
  // Each is written by one thread and read after that thread is joined, so they need no lock.
  perms::Decision first, second;
  std::thread a([&] {
    first = sink.ask_permission_on_terminal(
        request(session::preview::None{}, Rememberable::Yes, std::nullopt, "A"), CancelToken());
  });
  // The second thread starts after the first question is shown, which fixes the order: A is asked
  // first.
  ASSERT_TRUE(got.wait_err(kAskAlways, 1));
  std::thread b([&] {
    second = sink.ask_permission_on_terminal(
        request(session::preview::None{}, Rememberable::Yes, std::nullopt, "B"), CancelToken());
  });
  // Answers A, whose thread is the one reading. The second question may appear only after that, so
  // "two" is typed once its text has been counted twice.
  in.type("one\n");
  ASSERT_TRUE(got.wait_err(kAskAlways, 2));
  in.type("two\n");
  a.join();
  b.join();
  EXPECT_EQ(first, perms::Decision(perms::decision::Deny{"one"}));
  EXPECT_EQ(second, perms::Decision(perms::decision::Deny{"two"}));
  // The whole text is compared, so a title of one question printed inside the other would show up.
  EXPECT_EQ(got.err, "\nrun_command wants to run: A\n" + std::string(kAskAlways) +
                         "\nrun_command wants to run: B\n" + std::string(kAskAlways));
}

// ---- Ctrl+C, in a child process of this test program ----

// Run as a child: TARNIX_CTRL_C_CHILD is "listen" (a listener waits for the
// task), "aborted" (a listener was started and aborted again) or "two" (a
// second listener is started while the first listens).
TEST(CtrlCChild, Run) {
  const char* mode = std::getenv("TARNIX_CTRL_C_CHILD");
  // In an ordinary run of the tests the variable is not set, and the body below must not run
  // there: it waits up to a minute for signals.
  if (!mode) {
    GTEST_SKIP() << "runs only as the child of the Ctrl+C tests";
  }
  if (std::string_view(mode) == "two") {
    CancelToken first, second;
    auto a = cli::listen_for_ctrl_c(first);
    auto b = cli::listen_for_ctrl_c(second);  // cannot listen: silent
    ASSERT_TRUE(cli::write_stdout("<ready>\n"));
    // The line is written only if the signal cancelled the first token and left the second alone.
    // Otherwise the parent waits for it in vain and fails.
    if (first.wait_for(60s) && !second.is_cancelled()) {
      ASSERT_TRUE(cli::write_stdout("<first only>\n"));
    }
    // Aborting the first listener frees the place, so the third one can listen with the token that
    // is still not cancelled.
    a.abort();
    b.abort();
    auto c = cli::listen_for_ctrl_c(second);  // free again
    ASSERT_TRUE(cli::write_stdout("<ready again>\n"));
    if (second.wait_for(60s)) {
      ASSERT_TRUE(cli::write_stdout("<second>\n"));
    }
    return;
  }
  CancelToken task;
  auto listener = cli::listen_for_ctrl_c(task);
  // Aborted before "<ready>" is written, so the parent's signal cannot arrive while the listener
  // is still in place.
  if (std::string_view(mode) == "aborted") listener.abort();
  // The parent sends its signal after reading this. Written any earlier, the signal could come
  // before the listener is set and end the process.
  ASSERT_TRUE(cli::write_stdout("<ready>\n"));
  if (task.wait_for(60s)) {
    ASSERT_TRUE(cli::write_stdout("<cancelled>\n"));
  }
  // Nobody cancels this new token, so the wait is a plain pause.
  CancelToken().wait_for(60s);  // a second Ctrl+C ends the process here
  ASSERT_TRUE(cli::write_stdout("<still running>\n"));
}

struct ChildRun {
  platform::Child child;
  std::string out;

  explicit ChildRun(const char* mode) {
    platform::SpawnOptions options;
    // The link leads to this same test program, so the child needs no program of its own. The
    // filter below then picks the one test it has to run.
    options.program = std::filesystem::read_symlink("/proc/self/exe").string();
    options.args = {"--gtest_filter=CtrlCChild.Run"};
    options.env_set = {{"TARNIX_CTRL_C_CHILD", mode}};
    // The child's test framework writes to this pipe too, so the markers are searched for in the
    // text and never compared with the whole of it.
    options.stdout_mode = platform::Stdio::pipe;
    auto started = platform::spawn(options);
    // An EXPECT, because gtest's ASSERT cannot be used in a constructor; the test fails but the
    // object is still made.
    EXPECT_TRUE(started) << started.error().message;
    if (started) child = std::move(*started);
  }

  // Reads the child's output until it holds `text`; false after 20 s.
  bool wait_for_output(std::string_view text) {
    // One deadline for the whole wait, however many reads it takes. Text received earlier stays in
    // out, so a marker that has already come is found without reading.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd fd{child.stdout_pipe().get(), POLLIN, 0};
      // Covers a timeout and an interrupted call alike: the loop goes round and the deadline
      // decides whether to go on.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      auto n = child.stdout_pipe().read_some(buffer);
      if (!n || *n == 0) return out.find(text) != std::string::npos;
      out.append(buffer, *n);
    }
    return true;
  }

  platform::ExitStatus wait_end() {
    auto end = child.wait_for(20s);
    EXPECT_TRUE(end && end->end == platform::WaitEnd::exited) << out;
    if (!end || end->end != platform::WaitEnd::exited) {
      // Ends a child that hangs, so that it does not outlive the test.
      child.kill_tree();
      return {};
    }
    return end->status;
  }
};

TEST(ListenForCtrlC, FirstCancelsTheTaskSecondEndsTheProcess) {
  ChildRun run("listen");
  ASSERT_TRUE(run.wait_for_output("<ready>\n")) << run.out;
  ASSERT_EQ(::kill(run.child.pid(), SIGINT), 0);
  ASSERT_TRUE(run.wait_for_output("<cancelled>\n")) << run.out;
  // Sent after "<cancelled>" has been seen: two SIGINTs that are pending together count as one,
  // and the second would be lost.
  ASSERT_EQ(::kill(run.child.pid(), SIGINT), 0);
  // The process must have died from the signal itself, which is the default action, and not have
  // ended with an exit code.
  EXPECT_EQ(run.wait_end().signal, SIGINT);
  EXPECT_EQ(run.out.find("<still running>"), std::string::npos);
}

TEST(ListenForCtrlC, WithoutListenerCtrlCEndsTheProcess) {
  ChildRun run("aborted");
  ASSERT_TRUE(run.wait_for_output("<ready>\n")) << run.out;
  // The child had a listener and gave it up, so this shows that abort brings the default action
  // back.
  ASSERT_EQ(::kill(run.child.pid(), SIGINT), 0);
  EXPECT_EQ(run.wait_end().signal, SIGINT);
  EXPECT_EQ(run.out.find("<cancelled>"), std::string::npos);
}

TEST(ListenForCtrlC, OneListenerAtATime) {
  ChildRun run("two");
  ASSERT_TRUE(run.wait_for_output("<ready>\n")) << run.out;
  ASSERT_EQ(::kill(run.child.pid(), SIGINT), 0);
  ASSERT_TRUE(run.wait_for_output("<first only>\n")) << run.out;
  // Has to be seen before the next signal: between the abort and the new listener a Ctrl+C would
  // end the child.
  ASSERT_TRUE(run.wait_for_output("<ready again>\n")) << run.out;
  ASSERT_EQ(::kill(run.child.pid(), SIGINT), 0);
  ASSERT_TRUE(run.wait_for_output("<second>\n")) << run.out;
  // Code 0 also means that no assertion failed inside the child's own test.
  EXPECT_EQ(run.wait_end().code, 0);
}

}  // namespace
