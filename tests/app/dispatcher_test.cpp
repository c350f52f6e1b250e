/*
 * Follows a command call from its name and JSON arguments to the outcome the caller gets. Most
 * tests replace the handler table through `with_handlers`, so they depend on the real command
 * declarations but not on what the real commands do. A call looks up the name, reads the declared
 * arguments, then looks for the handler, and a failure at one of these steps rejects the call
 * before the next one. The later tests use gates, a stopped pool and blocked thread starts to
 * check on which thread a handler runs, and that a call is still answered when its handler throws
 * or cannot run.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/app/test_transport.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_starts.hpp"

namespace tarnix::app {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The text becomes a JSON string, so quotes and backslashes in it are escaped before it is
// compared with the dispatcher's answer.
Outcome rejected(std::string_view text) {
  return Outcome{false, JsonText::string(text)};
}
// The text is taken as finished JSON and compared as written, so key order matters. Handlers here
// build a `nlohmann::json` object, which sorts its keys: arguments sent as id, cols, rows come
// back as cols, id, rows.
Outcome replied(std::string text) {
  return Outcome{true, JsonText::raw(std::move(text))};
}

// Every command of the table answers with the arguments it read, so a test
// sees both that the handler ran and what it got.
HandlerTable echo_handlers(std::atomic<int>& runs) {
  HandlerTable table;
  for (const Command& command : command_table()) {
    // The command is captured by copy, so the handler does not depend on the loop. The counter is
    // captured by reference and must outlive the table.
    table.emplace(std::string(command.name), [&runs, command](CommandContext& c) -> Answer {
      // Counted before any argument is read. A count of zero therefore proves that a bad call was
      // stopped ahead of the handler, not inside it.
      ++runs;
      nlohmann::json out = nlohmann::json::object();
      for (const ArgDecl& arg : command.args) {
        switch (arg.type) {
          case ArgType::Text:
            out[arg.key] = c.args.text(arg.key);
            break;
          case ArgType::U16:
            out[arg.key] = c.args.u16(arg.key);
            break;
          case ArgType::U32:
            out[arg.key] = c.args.u32(arg.key);
            break;
          case ArgType::OptionalU32: {
            // A missing key and an explicit null both give an empty optional, and both are echoed
            // as null.
            auto v = c.args.optional_u32(arg.key);
            out[arg.key] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
            break;
          }
          case ArgType::Bool:
            out[arg.key] = c.args.boolean(arg.key);
            break;
          case ArgType::Mode:
            out[arg.key] = session::mode_name(c.args.mode(arg.key));
            break;
          case ArgType::Decision:
            // Only the position of the chosen alternative is echoed, so reordering the
            // alternatives of the decision type changes the expected number. A "deny" answer is
            // expected as 2.
            out[arg.key] = c.args.decision(arg.key).index();
            break;
          case ArgType::SettingsPatch:
            out[arg.key] = c.args.patch(arg.key).theme.value_or("");
            break;
          case ArgType::SendArgs:
            out[arg.key] = c.args.send_args(arg.key).prompt;
            break;
        }
      }
      return JsonText::value(out);
    });
  }
  return table;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. The transport comes last because its
  // app uses the folder and its handlers hold a reference to the counter.
  TempDir dir;
  std::atomic<int> runs{0};
  TestTransport transport{
      make_app(dir.path(), {"tarnix-desktop"}), {}, with_handlers(echo_handlers(runs))};
};

TEST_F(DispatcherTest, ArgumentsAreReadByTheirTypes) {
  struct Case {
    std::string_view command;
    std::string_view args;
    Outcome expected;
  };
  // Besides one case per argument type, these fix the edges: undeclared keys are ignored, the last
  // of two equal keys wins, and the largest values 65535 and 4294967295 are still accepted. A
  // command that declares no arguments also takes null in place of an object.
  const Case cases[] = {
      {"stop", R"({"id":"abc","extra":[1,2]})", replied(R"({"id":"abc"})")},
      {"stop", R"({"id":"first","id":"last"})", replied(R"({"id":"last"})")},
      {"term_resize", R"({"id":"t1","cols":65535,"rows":0})",
       replied(R"({"cols":65535,"id":"t1","rows":0})")},
      {"usage", "{}", replied(R"({"days":null})")},
      {"usage", R"({"days":null})", replied(R"({"days":null})")},
      {"usage", R"({"days":4294967295})", replied(R"({"days":4294967295})")},
      {"plugin_enable", R"({"name":"p","enabled":false})",
       replied(R"({"enabled":false,"name":"p"})")},
      {"set_mode", R"({"id":"s","mode":"acceptEdits"})",
       replied(R"({"id":"s","mode":"acceptEdits"})")},
      {"answer", R"({"id":"s","approval":"a","decision":{"answer":"deny","feedback":"no"}})",
       replied(R"({"approval":"a","decision":2,"id":"s"})")},
      {"save_settings", R"({"patch":{"theme":"dark"}})", replied(R"({"patch":"dark"})")},
      {"bootstrap", "null", replied("{}")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transport.call(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
}

TEST_F(DispatcherTest, TheFirstBadArgumentRejectsTheCallAndTheHandlerDoesNotRun) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view expected;
  };
  // The column counts from 1 and points at the first character of the bad value: in `{"id":5}` the
  // 5 is the seventh character. Arguments are checked in the order the command declares them, not
  // in the order of the text, so `term_resize` with a missing id and a wrong cols reports the id.
  // An array counts as an object without keys.
  const Case cases[] = {
      {"stop", R"({"id":5})",
       "invalid args `id` for command `stop`: invalid type: integer `5`, expected a string at "
       "line 1 column 7"},
      {"stop", "{}", "invalid args `id` for command `stop`: command stop missing required key id"},
      {"stop", "[]", "invalid args `id` for command `stop`: command stop missing required key id"},
      {"stop", R"({"id":null})",
       "invalid args `id` for command `stop`: invalid type: null, expected a string at line 1 "
       "column 7"},
      {"term_resize", R"({"id":"t","cols":70000,"rows":1})",
       "invalid args `cols` for command `term_resize`: invalid value: integer `70000`, expected "
       "an integer from 0 to 65535 at line 1 column 18"},
      {"term_resize", R"({"cols":"x","rows":1})",
       "invalid args `id` for command `term_resize`: command term_resize missing required key id"},
      {"term_open", R"({"project":"p","cols":80})",
       "invalid args `rows` for command `term_open`: command term_open missing required key rows"},
      {"usage", R"({"days":4294967296})",
       "invalid args `days` for command `usage`: invalid value: integer `4294967296`, expected "
       "an integer from 0 to 4294967295 at line 1 column 9"},
      {"set_mode", R"({"id":"s","mode":"fast"})",
       "invalid args `mode` for command `set_mode`: unknown variant `fast`, expected one of "
       "`ask`, `acceptEdits`, `plan`, `auto` at line 1 column 18"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transport.call(c.command, c.args), rejected(c.expected))
        << c.command << " " << c.args;
  }
  // Numbers written with a fraction or exponent, negative numbers and texts
  // are not integers; every record type rejects a wrong shape.
  const Case prefix_cases[] = {
      {"term_resize", R"({"id":"t","cols":5.0,"rows":1})",
       "invalid args `cols` for command `term_resize`: "},
      {"term_resize", R"({"id":"t","cols":1e2,"rows":1})",
       "invalid args `cols` for command `term_resize`: "},
      {"term_resize", R"({"id":"t","cols":-1,"rows":1})",
       "invalid args `cols` for command `term_resize`: "},
      {"term_resize", R"({"id":"t","cols":1,"rows":"2"})",
       "invalid args `rows` for command `term_resize`: "},
      {"plugin_enable", R"({"name":"p","enabled":"yes"})",
       "invalid args `enabled` for command `plugin_enable`: "},
      {"answer", R"({"id":"s","approval":"a","decision":{"answer":"maybe"}})",
       "invalid args `decision` for command `answer`: "},
      {"save_settings", R"({"patch":{"mode":"fast"}})",
       "invalid args `patch` for command `save_settings`: "},
      {"send_message", R"({"args":{}})", "invalid args `args` for command `send_message`: "},
  };
  for (const Case& c : prefix_cases) {
    Outcome out = transport.call(c.command, c.args);
    ASSERT_FALSE(out.ok) << c.args;
    // The rejection is a JSON string, so its text begins with a quote. The prefixes hold no
    // character that JSON escapes and can be compared as they are. The rest of the message is left
    // open.
    EXPECT_TRUE(out.value.text.starts_with("\"" + std::string(c.expected))) << out.value.text;
  }
  // Covers both groups of cases, since they share the fixture's counter.
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, NamesMatchWholeAndExactly) {
  // Near misses of real names: one letter too many, a different case, a cut-off name and an empty
  // one. A name with the shell's plugin prefix is not in the table either.
  for (std::string_view name :
       {"stopp", "Stop", "sto", "", "session_compactx", "plugin:dialog|open"}) {
    // The arguments would be valid for `stop`, so only the name can cause the rejection.
    EXPECT_EQ(transport.call(name, R"({"id":"x"})"),
              rejected("Command " + std::string(name) + " not found"));
  }
  EXPECT_EQ(runs, 0);
  // A fixed count makes adding or removing a command a deliberate change here as well.
  EXPECT_EQ(command_table().size(), 39u);
}

TEST(Dispatcher, EveryCommandOfTheTableHasAHandler) {
  for (const Command& command : command_table()) {
    EXPECT_TRUE(command.handler) << command.name;
  }
}

TEST(Dispatcher, ACommandWithoutAHandlerIsRejected) {
  TempDir dir;
  // An empty handler table replaces the built-in handlers instead of adding to them. That is how a
  // declared command such as `git_commit` ends up without one.
  TestTransport transport(make_app(dir.path(), {"tarnix-desktop"}), {}, with_handlers({}));
  EXPECT_EQ(transport.call("git_commit", R"({"project":"p","message":"m"})"),
            rejected("Command git_commit is not available in this build."));
  // Arguments are read before the handler is looked for.
  EXPECT_EQ(transport.call("git_commit", "{}").value,
            JsonText::string("invalid args `project` for command `git_commit`: command "
                             "git_commit missing required key project"));
}

TEST(ReplyEnvelope, OkAndError) {
  // A null value is still written out, so a successful reply has its `value` key even when there
  // is nothing to return.
  EXPECT_EQ((Outcome{true, JsonText::null()}).envelope(), R"({"ok":true,"value":null})");
  EXPECT_EQ((Outcome{true, JsonText::string("a\"b")}).envelope(), R"({"ok":true,"value":"a\"b"})");
  EXPECT_EQ((Outcome{false, JsonText::string("busy")}).envelope(),
            R"({"ok":false,"error":"busy"})");
  // An error object is placed in the envelope as JSON, not as a quoted string. The first field of
  // the error is empty here and leaves no key behind. The remaining keys are compared in a fixed
  // order.
  EXPECT_EQ(
      to_outcome(reject(api::ApiError{std::nullopt, "signed_out", "Sign in first.", 0, false}))
          .envelope(),
      R"({"ok":false,"error":{"code":"signed_out","message":"Sign in first.","status":0,)"
      R"("retryable":false}})");
}

// Task handlers that wait for the test to release them, by the `path` they get.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex. Released keys stay in the set, so a release that comes before the
  // handler starts to wait is not lost.
  std::set<std::string> released;
  std::set<std::thread::id> threads;

  Answer wait(const std::string& key) {
    std::unique_lock<std::mutex> held(mutex);
    threads.insert(std::this_thread::get_id());
    // The result is ignored on purpose of the limit: after 30 seconds the handler answers anyway,
    // so a failed test does not leave a worker blocked for good.
    changed.wait_for(held, 30s, [&] { return released.contains(key); });
    return JsonText::string(key);
  }
  void release(const std::string& key) {
    {
      std::lock_guard<std::mutex> held(mutex);
      released.insert(key);
    }
    // Handlers waiting for different keys share one condition variable. Waking just one could pick
    // a handler whose key is not released, which would go back to sleep while the right one is not
    // woken.
    changed.notify_all();
  }
};

TEST(DispatcherTasks, AnswerLaterOnAnotherThreadInAnyOrder) {
  TempDir dir;
  // Declared before the transport, so it is destroyed after it. The handlers hold a reference to
  // the gate and may be waiting in it.
  Gate gate;
  HandlerTable handlers{
      {"git_diff", [&](CommandContext& c) { return gate.wait(c.args.text("path")); }}};
  TestTransport transport(make_app(dir.path(), {"tarnix-desktop"}), {}, with_handlers(handlers));

  auto first = transport.send("git_diff", R"({"project":"p","path":"first"})");
  auto second = transport.send("git_diff", R"({"project":"p","path":"second"})");
  // Both calls returned while their handlers wait.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  // With both handlers held in the gate, neither future can be ready yet. A zero wait only asks
  // for the state and does not block.
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  // The later call is released first. It can finish only if it has a thread of its own while the
  // first handler still blocks another, so the transport needs at least two workers for this test.
  gate.release("second");
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get(), (Outcome{true, JsonText::string("second")}));
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

  gate.release("first");
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.get(), (Outcome{true, JsonText::string("first")}));
  // Both handlers noted their thread before they answered, so the set is complete once both
  // futures have been read.
  EXPECT_FALSE(gate.threads.contains(std::this_thread::get_id()));
}

TEST(DispatcherTasks, SyncCommandsAnswerBeforeDispatchReturns) {
  TempDir dir;
  auto app = make_app(dir.path(), {"tarnix-desktop"});
  auto events = std::make_shared<EventQueue>();
  TaskPool pool(1);
  std::thread::id handler_thread;
  Dispatcher dispatcher(app, events, pool, {},
                        with_handlers({{"stop", [&](CommandContext&) -> Answer {
                                          handler_thread = std::this_thread::get_id();
                                          return JsonText::null();
                                        }}}));
  // Starts empty and is read straight after `dispatch` without waiting. If the answer came later,
  // or not at all, the comparison below would fail.
  std::optional<Outcome> got;
  ASSERT_TRUE(dispatcher.dispatch("stop", *json::parse(R"({"id":"s"})"),
                                  [&](Outcome o) { got = std::move(o); }));
  EXPECT_EQ(got, (Outcome{true, JsonText::null()}));
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  // An unknown name is reported by the return value alone. The reply callback is not called, so
  // the caller has to answer in that case.
  EXPECT_FALSE(dispatcher.dispatch("stopp", *json::parse("{}"), [](Outcome) { FAIL(); }));
}

TEST(DispatcherTasks, AHandlersExceptionBecomesARejection) {
  TempDir dir;
  // Used for `stop`, which runs inside `dispatch`, and for `git_diff`, which runs on a worker, so
  // exceptions are checked on both routes.
  auto boom = [](CommandContext&) -> Answer { throw std::runtime_error("boom"); };
  // A handler asking for an argument its command does not have is a fault of the handler.
  auto wrong_key = [](CommandContext& c) -> Answer {
    return JsonText::string(c.args.text("nope"));
  };
  TestTransport transport(
      make_app(dir.path(), {"tarnix-desktop"}), {},
      with_handlers({{"stop", boom}, {"git_diff", boom}, {"sessions", wrong_key}}));
  EXPECT_EQ(transport.call("stop", R"({"id":"s"})"), rejected("Command stop failed: boom"));
  EXPECT_EQ(transport.call("git_diff", R"({"project":"p","path":"x"})"),
            rejected("Command git_diff failed: boom"));
  EXPECT_EQ(transport.call("sessions"),
            rejected("Command sessions failed: the command has no argument `nope`"));
}

TEST(DispatcherTasks, ATaskThePoolDropsIsStillAnswered) {
  TempDir dir;
  auto app = make_app(dir.path(), {"tarnix-desktop"});
  TaskPool pool(1);
  // Stopped before the dispatcher gets it, so the task for `models` is dropped without being run.
  pool.shutdown();
  std::atomic<bool> ran{false};
  Dispatcher dispatcher(app, std::make_shared<EventQueue>(), pool, {},
                        with_handlers({{"models", [&](CommandContext&) -> Answer {
                                          ran = true;
                                          return JsonText::null();
                                        }}}));
  // A list instead of a single value, so that a second answer to the same call would show up in
  // the size.
  std::vector<Outcome> got;
  dispatcher.call("models", *json::parse("{}"), [&](Outcome o) { got.push_back(std::move(o)); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], rejected("Command models ended without an answer."));
  EXPECT_FALSE(ran);
}

// Where no thread can start for a command, it is answered with the reason
// and its work never runs: a task command on a pool with no worker yet, and
// a command that answers from a thread or a pool task of its own.
TEST(DispatcherTasks, ACommandWhoseThreadCannotStartIsRejectedWithTheReason) {
  TempDir dir;
  auto app = make_app(dir.path(), {"tarnix-desktop"});
  std::atomic<int> ran{0};
  auto work = [&ran]() -> Answer {
    ++ran;
    return JsonText::null();
  };
  TaskPool pool(1);   // the dispatcher's, started by the first task command
  TaskPool other(1);  // one a command hands its work to
  Dispatcher dispatcher(
      app, std::make_shared<EventQueue>(), pool, {},
      with_handlers(
          {{"models", [&](CommandContext&) { return work(); }},
           {"stop", [&](CommandContext& c) { return answer_on_own_thread(c, work); }},
           {"sessions", [&](CommandContext& c) { return answer_on_pool(c, other, work); }}}));
  // Set up after the pools and the dispatcher exist but before the first command. The pool has no
  // worker yet, so running `models` would need a new thread.
  tarnix::testing::NoThreadStarts no_threads;
  // Without this check, a block that did not take effect would surface only as confusing answers
  // further down.
  ASSERT_TRUE(no_threads.holds());
  for (const char* name : {"models", "stop", "sessions"}) {
    std::vector<Outcome> got;
    // One argument text serves all three commands: `stop` needs the id, and undeclared keys are
    // ignored.
    dispatcher.call(name, *json::parse(R"({"id":"s"})"),
                    [&](Outcome o) { got.push_back(std::move(o)); });
    ASSERT_EQ(got.size(), 1u) << name;
    // The ending is the system's text for EAGAIN, the error with which `std::thread` fails when no
    // thread can be started.
    EXPECT_EQ(got[0], rejected("The command could not start: Resource temporarily unavailable"))
        << name;
  }
  EXPECT_EQ(ran, 0);
}

TEST(DispatcherEvents, HandlersEmitThroughTheSink) {
  TempDir dir;
  TestTransport transport(make_app(dir.path(), {"tarnix-desktop"}), {},
                          with_handlers({{"git_status", [](CommandContext& c) -> Answer {
                                            c.events.emit("agent", JsonText::value({{"n", 1}}));
                                            c.events.emit("agent", JsonText::value({{"n", 2}}));
                                            return JsonText::null();
                                          }}}));
  ASSERT_TRUE(transport.call("git_status", R"({"project":"p"})").ok);
  // The events can be taken without waiting, because the handler emitted both before it returned
  // its answer. They come out in the order of emission.
  EXPECT_EQ(transport.events().take(),
            (std::vector<Event>{{"agent", JsonText::raw(R"({"n":1})")},
                                {"agent", JsonText::raw(R"({"n":2})")}}));
}

}  // namespace
}  // namespace tarnix::app
