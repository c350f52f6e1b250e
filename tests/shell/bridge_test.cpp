/*
 * Sends command messages through the bridge the way a page would and compares the JSON envelopes
 * that come back. A message is first read and checked against the permission table; a refused one
 * is answered at once, a plugin command goes to its entry in the plugin table, and an application
 * command goes through the runner to the dispatcher. Two further tests compare the built
 * permission table with a fresh resolution of its configuration and follow events through the
 * hub's queue.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "shell/config_data.hpp"
#include "shell/desktop.hpp"
#include "shell/event_hub.hpp"
#include "shell/resolved_permissions.hpp"
#include "support/app/test_transport.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::shell {
namespace {

constexpr std::string_view kPage = "tarnix://localhost/index.html";

// Joins the real permission table to small handlers that count their calls. The dispatcher is
// built from dir, events and pool, and the bridge from the dispatcher, so the members are declared
// in that order and destroyed in the reverse. The counters are atomic because handlers may run on
// the pool's threads.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    app::HandlerTable handlers;
    handlers["sessions"] = [this](app::CommandContext&) -> app::Answer {
      ++app_calls;
      return app::JsonText::raw("[]");
    };
    dispatcher = std::make_unique<app::Dispatcher>(app::make_app(dir.path(), {"tarnix-desktop"}),
                                                   events, pool, app::HandlerOptions{},
                                                   app::with_handlers(handlers));
    PluginTable plugins;
    plugins["plugin:event|listen"] = [this](const json::Node&, app::ReplyFn reply) {
      ++plugin_calls;
      reply(app::Outcome{true, app::JsonText::raw("1")});
    };
    plugins["plugin:process|exit"] = [this](const json::Node&, app::ReplyFn reply) {
      ++plugin_calls;  // registered, but the table never grants it
      reply(app::Outcome{true, app::JsonText::null()});
    };
    // Throws and never replies, to show that the bridge itself turns an exception into a failed
    // answer.
    plugins["plugin:dialog|open"] = [](const json::Node&, app::ReplyFn) {
      throw std::runtime_error("no display");
    };
    bridge = std::make_unique<Bridge>(permission_authority(), *dispatcher, std::move(plugins));
  }

  // Blocks until the reply arrives, on whichever thread that happens. The callback refers to the
  // local promise, so waiting here is what keeps it alive; a handler that never replies would hang
  // the test.
  std::string call(std::string_view label, std::string_view page, std::string_view message) {
    std::promise<std::string> answer;
    auto got = answer.get_future();
    bridge->handle(CallSource{label, page}, message,
                   [&answer](app::Outcome o) { answer.set_value(o.envelope()); });
    return got.get();
  }

  testing::TempDir dir;
  TaskPool pool{2};
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::unique_ptr<Bridge> bridge;
  std::atomic<int> app_calls{0};
  std::atomic<int> plugin_calls{0};
};

TEST_F(BridgeTest, RefusesBeforeAnyHandlerRuns) {
  struct Case {
    std::string_view label, page, message, envelope;
  };
  // The rows cover a foreign page, a foreign port, another window, a registered plugin command
  // without a grant, a granted one without a handler, and unreadable messages. Only the granted
  // one says "not found", which shows that the permission check comes before the search for a
  // handler.
  const Case cases[] = {
      {"main", "https://osprel.com/", R"({"cmd":"sessions"})",
       R"({"ok":false,"error":"Command sessions not allowed by ACL"})"},
      {"main", "tarnix://localhost:8080/index.html", R"({"cmd":"plugin:event|listen"})",
       R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})"},
      {"other", kPage, R"({"cmd":"sessions"})",
       R"({"ok":false,"error":"Command sessions not allowed by ACL"})"},
      {"main", kPage, R"({"cmd":"plugin:process|exit"})",
       R"({"ok":false,"error":"Command plugin:process|exit not allowed by ACL"})"},
      {"main", kPage, R"({"cmd":"plugin:path|resolve_directory"})",
       R"({"ok":false,"error":"Command plugin:path|resolve_directory not found"})"},
      {"main", kPage, R"({"cmd":5})",
       R"({"ok":false,"error":"The command message is not readable."})"},
      {"main", kPage, R"(["sessions"])",
       R"({"ok":false,"error":"The command message is not readable."})"},
      {"main", kPage, "", R"({"ok":false,"error":"The command message is not readable."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.label, c.page, c.message), c.envelope) << c.message;
  // The envelopes alone could not tell a refusal from a result thrown away after the handler ran;
  // the zero counts can.
  EXPECT_EQ(app_calls.load(), 0);
  EXPECT_EQ(plugin_calls.load(), 0);
}

TEST_F(BridgeTest, AnswersGrantedCallsThroughTheirHandlers) {
  EXPECT_EQ(call("main", kPage, R"({"cmd":"sessions","args":{}})"), R"({"ok":true,"value":[]})");
  // Only the origin of the page matters; its path, query and fragment do not.
  EXPECT_EQ(call("main", "tarnix://localhost/test/inline.html?x#y", R"({"cmd":"sessions"})"),
            R"({"ok":true,"value":[]})");
  EXPECT_EQ(call("main", kPage, R"({"cmd":"plugin:event|listen","args":{"event":"agent"}})"),
            R"({"ok":true,"value":1})");
  EXPECT_EQ(call("main", kPage, R"({"cmd":"plugin:dialog|open"})"),
            R"({"ok":false,"error":"Command plugin:dialog|open failed: no display"})");
  // A command the dispatcher knows but has no handler for in this fixture gets its own message,
  // unlike an unknown name, which is answered with "not found".
  EXPECT_EQ(call("main", kPage, R"({"cmd":"stop","args":{"id":"s"}})"),
            R"({"ok":false,"error":"Command stop is not available in this build."})");
  // Two calls of sessions and one of listen; the throwing dialog handler does not count itself,
  // and stop reaches no handler.
  EXPECT_EQ(app_calls.load(), 2);
  EXPECT_EQ(plugin_calls.load(), 1);
}

TEST_F(BridgeTest, ApplicationCommandsRunWhereTheRunnerPutsThemAfterTheChecks) {
  std::vector<std::move_only_function<void()>> queued;
  // The last argument decides where application commands run. This one only stores them, so the
  // test can look at the state between the permission check and the execution.
  Bridge deferred(permission_authority(), *dispatcher, {},
                  [&](std::move_only_function<void()> call) { queued.push_back(std::move(call)); });
  std::vector<std::string> answers;
  auto keep = [&](app::Outcome o) { answers.push_back(o.envelope()); };
  deferred.handle({"other", kPage}, R"({"cmd":"sessions"})", keep);
  EXPECT_EQ(answers.size(), 1u);  // refused at once, nothing queued
  EXPECT_TRUE(queued.empty());
  deferred.handle({"main", kPage}, R"({"cmd":"sessions"})", keep);
  // An unknown application command passes the permission check, since those need no table entry,
  // and is refused only when the dispatcher runs it. That is why two calls are queued.
  deferred.handle({"main", kPage}, R"({"cmd":"nope"})", keep);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(answers.size(), 1u);
  // The comparison below relies on each stored call having answered by the time it returns.
  for (auto& call : queued) call();
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                R"({"ok":false,"error":"Command sessions not allowed by ACL"})",
                R"({"ok":true,"value":[]})", R"({"ok":false,"error":"Command nope not found"})"}));
  EXPECT_EQ(app_calls.load(), 1);
}

TEST(ResolvedPermissions, TheBuiltTableIsTheResolutionOfTheConfiguration) {
  // Resolves the configuration again at run time and compares it with the table the program uses,
  // so a change to a manifest or the capability that did not reach the built table fails here.
  auto resolved = build_permission_authority(config_data::manifests, {config_data::capability});
  ASSERT_TRUE(resolved) << resolved.error().message;
  const PermissionAuthority& built = permission_authority();
  EXPECT_EQ(built.allowed, resolved->allowed);
  EXPECT_EQ(built.denied, resolved->denied);
  EXPECT_EQ(resolved::allowed.size(), 105u);
  ASSERT_EQ(built.capabilities.size(), 1u);
  EXPECT_EQ(built.capabilities[0].windows, std::vector<std::string>{"main"});
}

TEST(EventHub, DeliversQueuedEventsToTheirSubscribersInOrder) {
  std::atomic<int> wakes{0};
  EventHub hub([&] { ++wakes; });
  hub.emit("term", app::JsonText::raw(R"({"n":0})"));  // before any subscription: reaches nobody
  EXPECT_EQ(hub.take_batch(), std::nullopt);
  // listen() returns the subscription id that unlisten() needs; its second argument is the
  // callback number that leads each entry of a batch.
  uint64_t agent = hub.listen("agent", 3);
  hub.listen("term", 4);
  hub.listen("agent", 5);
  hub.emit("agent", app::JsonText::raw(R"({"n":1})"));
  hub.emit("term", app::JsonText::raw(R"("x")"));
  hub.emit("signin", app::JsonText::null());
  // Events keep the order they were emitted in, and within one event the subscribers keep the
  // order they subscribed in: 3 and 5 for agent come before 4 for term. Nobody listens to signin,
  // so it adds nothing.
  EXPECT_EQ(hub.take_batch(), R"([[3,{"n":1}],[5,{"n":1}],[4,"x"]])");
  // The first term event woke too, although it reached nobody, because it met an empty queue.
  // Taking that batch emptied the queue again, so the first agent event is the second wake.
  EXPECT_EQ(wakes.load(), 2);   // once per empty queue
  hub.unlisten("term", agent);  // the name must match too
  hub.unlisten("agent", agent);
  hub.emit("agent", app::JsonText::raw("2"));
  EXPECT_EQ(hub.take_batch(), "[[5,2]]");
  hub.clear_subscriptions();
  hub.emit("agent", app::JsonText::raw("3"));
  EXPECT_EQ(hub.take_batch(), std::nullopt);
  // send_to() addresses a callback directly, so it still delivers after the subscriptions were
  // cleared.
  hub.send_to(9, app::JsonText::raw(R"({"event":"Finished"})"));  // a command's own channel
  EXPECT_EQ(hub.take_batch(), R"([[9,{"event":"Finished"}]])");
  hub.listen("agent", 6);
  hub.close();
  // After close() an event is dropped even though callback 6 is still subscribed.
  hub.emit("agent", app::JsonText::raw("4"));
  EXPECT_EQ(hub.take_batch(), std::nullopt);
}

}  // namespace
}  // namespace tarnix::shell
