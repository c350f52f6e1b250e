// The turn's events and approval questions as the front end sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session_sink.hpp"
#include "support/app/test_transport.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using namespace std::chrono_literals;
using perms::Decision;
namespace decision = perms::decision;

// Checks what a SessionSink emits for session s1 and how the answer command reaches a waiting
// question. ask() enters the question in the turn's approvals table, emits an approval event and
// returns the end to wait on; the answer command finds the table through running_sessions by
// session id, then the question by approval id. The sink and the map entry share that table, so an
// unanswered wait ends as dropped once both have let go of it.
Outcome rejected(std::string_view text) {
  return Outcome{false, JsonText::string(text)};
}

// The decision goes in as raw JSON and must be a complete value, while the two ids are put in
// quotes without escaping.
std::string answer_args(std::string_view approval, std::string_view decision_json,
                        std::string_view session = "s1") {
  return R"({"id":")" + std::string(session) + R"(","approval":")" + std::string(approval) +
         R"(","decision":)" + std::string(decision_json) + "}";
}

// Equal ids give equal requests, so a test can call this again to build the payload it expects.
session::ApprovalRequest request(std::string id) {
  session::ApprovalRequest r;
  r.id = std::move(id);
  r.name = "bash";
  r.title = "Run make";
  r.kind = session::ApprovalKind::Command;
  r.rememberable = true;
  return r;
}

class SessionSinkTest : public ::testing::Test {
 protected:
  SessionSinkTest() {
    (*app.running_sessions.lock())->emplace("s1", RunningTurn{});
    // The map entry has to exist by now: approvals() looks s1 up with at(), which throws for a
    // missing key.
    sink = std::make_shared<SessionSink>(transport.events(), "s1", approvals());
  }

  // Returns its own share of the table, so the table outlives the lock and also the map entry for
  // as long as the caller holds it.
  std::shared_ptr<WaitingApprovals> approvals() {
    return (*app.running_sessions.lock())->at("s1").approvals;
  }
  // Gives up only the map's share of the table; the sink keeps the table alive until it is reset
  // as well.
  void end_turn() { (*app.running_sessions.lock())->erase("s1"); }

  // The only event emitted since the last look.
  nlohmann::json only_event() {
    auto events = transport.events().take();
    // Throws because the lines below read events[0], which does not exist in an empty list.
    if (events.size() != 1) throw std::runtime_error("expected one event");
    EXPECT_EQ(events[0].name, "agent");
    return nlohmann::json::parse(events[0].payload.text);
  }

  testing::TempDir data;
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
  App& app = transport.app();
  std::shared_ptr<SessionSink> sink;
};

TEST_F(SessionSinkTest, EventsGoOutInOrderInTheirEnvelope) {
  sink->send(session::event::Text{"Hel"});
  sink->send(session::event::ToolStart{"c1", "bash", "Run make"});
  // JSON has no NaN, and nlohmann::json writes it as null, so the charge is expected as null and
  // not as a number.
  sink->send(session::event::Usage{3, 4, std::numeric_limits<double>::quiet_NaN(), "m-1"});
  emit_session_event(*sink, nullptr);

  std::vector<std::string> payloads;
  for (const Event& e : transport.events().take()) {
    EXPECT_EQ(e.name, "agent");
    payloads.push_back(e.payload.text);
  }
  EXPECT_EQ(
      payloads,
      (std::vector<std::string>{
          R"({"event":{"kind":"text","text":"Hel"},"session":"s1"})",
          R"({"event":{"id":"c1","kind":"toolStart","name":"bash","title":"Run make"},"session":"s1"})",
          R"({"event":{"chargeUsd":null,"inputTokens":3,"kind":"usage","model":"m-1","outputTokens":4},"session":"s1"})",
          R"({"event":null,"session":"s1"})",
      }));
}

TEST_F(SessionSinkTest, EachAnswerReachesItsQuestionOnce) {
  struct Case {
    std::string json;
    Decision expected;
  };
  const std::vector<Case> cases = {
      {R"({"answer":"allow"})", decision::Allow{}},
      {R"({"answer":"always"})", decision::Always{}},
      {R"({"answer":"deny","feedback":"use ninja"})", decision::Deny{"use ninja"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Each round asks under c1 again and expects c1 in the event. That works because an answered
    // question leaves the table; one still listed would make this c1-2.
    auto answer = sink->ask(request("c1"));
    nlohmann::json payload = only_event();
    EXPECT_EQ(payload.dump(),
              nlohmann::json({{"event",
                               {{"kind", "approval"},
                                {"request", session::approval_request_to_json(request("c1"))}}},
                              {"session", "s1"}})
                  .dump());

    // A default Outcome is the success with null that a command without a result gives.
    EXPECT_EQ(transport.call("answer", answer_args("c1", c.json)), Outcome{});
    // The limit makes a lost answer fail the test instead of hanging it.
    auto got = answer.wait_for(30s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
    EXPECT_EQ(transport.call("answer", answer_args("c1", c.json)),
              rejected("This question is no longer waiting."));
  }
}

TEST_F(SessionSinkTest, ARepeatedIdIsAskedUnderItsOwnId) {
  auto first = sink->ask(request("c1"));
  auto second = sink->ask(request("c1"));
  auto third = sink->ask(request("c1"));
  std::vector<std::string> ids;
  for (const Event& e : transport.events().take()) {
    ids.push_back(nlohmann::json::parse(e.payload.text)["event"]["request"]["id"]);
  }
  // All three questions wait at the same time, so the repeats get suffixes that count from 2.
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c1-2", "c1-3"}));

  // The second question is answered before the first, with another decision, to show that each id
  // leads to its own wait.
  EXPECT_EQ(transport.call("answer", answer_args("c1-2", R"({"answer":"deny"})")), Outcome{});
  EXPECT_EQ(transport.call("answer", answer_args("c1", R"({"answer":"allow"})")), Outcome{});
  EXPECT_EQ(*second.wait_for(30s), Decision{decision::Deny{}});
  EXPECT_EQ(*first.wait_for(30s), Decision{decision::Allow{}});
  end_turn();
  sink.reset();
  // Nobody answered the third question, so its wait ends when the table goes with the map entry
  // and the sink.
  EXPECT_EQ(third.wait_for(30s).error(), OneShotError::dropped);
}

TEST_F(SessionSinkTest, AnAnswerNobodyWaitsForIsRefused) {
  auto waiting = sink->ask(request("c1"));
  EXPECT_EQ(transport.call("answer", answer_args("c9", R"({"answer":"allow"})")),
            rejected("This question is no longer waiting."));
  // The approval id is right but the session is not running, so there is no table to look in.
  EXPECT_EQ(transport.call("answer", answer_args("c1", R"({"answer":"allow"})", "other")),
            rejected("This question is no longer waiting."));

  // A stopped turn no longer waits, though its question is still listed.
  { auto gone = std::move(waiting); }
  EXPECT_EQ(transport.call("answer", answer_args("c1", R"({"answer":"allow"})")),
            rejected("This question is no longer waiting."));
  // The failed delivery has still taken the question off the list.
  EXPECT_TRUE((*approvals()->lock())->empty());

  try {
    auto held = app.running_sessions.lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // A poisoned running_sessions has its own text, so it is not mistaken for a question that has
  // ended.
  EXPECT_EQ(transport.call("answer", answer_args("c1", R"({"answer":"allow"})")),
            rejected("poisoned lock: another task failed inside"));
}

TEST_F(SessionSinkTest, ADroppedTableEndsTheWaitWithoutAnAnswer) {
  auto answer = sink->ask(request("c1"));
  end_turn();
  // After end_turn() the sink holds the last share, so this frees the table together with the
  // sending end of the question.
  sink.reset();
  EXPECT_EQ(answer.wait_for(30s).error(), OneShotError::dropped);
  EXPECT_EQ(transport.call("answer", answer_args("c1", R"({"answer":"allow"})")),
            rejected("This question is no longer waiting."));
}

TEST_F(SessionSinkTest, APoisonedTableDeniesAtOnce) {
  try {
    // This poisons the approvals table alone; running_sessions stays usable, and the map entry and
    // the sink keep the table alive.
    auto held = approvals()->lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto answer = sink->ask(request("c1"));
  EXPECT_EQ(answer.wait_for(30s).error(), OneShotError::dropped);
  // No event goes out, so the front end is never shown a question that no answer could reach.
  EXPECT_TRUE(transport.events().take().empty());
}

}  // namespace
}  // namespace tarnix::app
