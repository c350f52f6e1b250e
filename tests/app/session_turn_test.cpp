// send_message and session_compact through the in-process transport, with
// turns against the fake model service on loopback.

#include "app/session_turn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "agent/compaction.hpp"
#include "app/session_sink.hpp"
#include "platform/memory_credential_store.hpp"
#include "session/api_key_store.hpp"
#include "session/session_store.hpp"
#include "session/settings.hpp"
#include "support/app/test_transport.hpp"
#include "support/fake_model_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_starts.hpp"

namespace tarnix::app {
namespace {

using nlohmann::json;
using tarnix::testing::TempDir;

// The model answers "write it" with a text and a call of write_file, which
// asks for approval in `ask` mode, and the call's result with "Done.".
const json kScript = {
    {"chat",
     {{{"match", {{"last_content", "write it"}}},
       {"reply",
        {{"text", "Writing now."},
         {"piece_chars", 4},
         {"tool_calls",
          {{{"id", "call_1"},
            {"name", "write_file"},
            {"arguments", {{"path", "a.txt"}, {"content", "x\n"}}}}}}}}},
      {{"match", {{"tool_call_id", "call_1"}}}, {"reply", {{"text", "Done."}}}},
      {{"match",
        {{"last_content",
          std::string(
              "Summarize this conversation so the work can continue: what was asked, what was "
              "done, which files matter and what is left. Answer with the summary only.")}}},
       {"reply", {{"text", "They asked for a file."}}}},
      {{"match", {{"last_role", "user"}}}, {"reply", {{"text", "Hello."}}}}}}};

// Runs whole turns against the fake service. send_message answers with the session id while the
// turn goes on in a thread of its own, so a test follows the turn by its agent events until the
// end event and only then looks at the stored session. A prompt of "write it" makes the turn wait
// at an approval until an answer or stop arrives; the other prompts run through without a
// question.
class SessionTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-memory store has to be in place before the key is stored, or the key would go to
    // whichever store was set before.
    session::set_api_key_credential_store(keys);
    ASSERT_TRUE(session::store_api_key("sk-test"));
    // The sandbox has tests of its own; these turns run without it.
    ASSERT_TRUE(transport.call("save_settings", R"({"patch":{"sandbox":false}})").ok);
  }
  // Takes this test's store out again, so that it does not stay in use for later tests.
  void TearDown() override { session::set_api_key_credential_store(nullptr); }

  json send_args(std::optional<std::string> id, const std::string& display,
                 const std::string& prompt) {
    json args = {{"project", project.path().string()},
                 {"display", display},
                 {"prompt", prompt},
                 {"model", "m-1"},
                 {"mode", "ask"}};
    // Without a sessionId a new session is started; with one the message continues that session.
    if (id) args["sessionId"] = *id;
    // This command takes its fields inside an args object, unlike session_load or stop, which take
    // the id at the top level.
    return json{{"args", args}};
  }
  // The first line of display becomes the title of a new session, while prompt is the text that
  // the script matches.
  Outcome send(std::optional<std::string> id, const std::string& display,
               const std::string& prompt) {
    return transport.call("send_message", send_args(std::move(id), display, prompt).dump());
  }

  // The next `agent` event of the session with this kind; the events passed
  // over on the way are kept in `seen`.
  json next(const std::string& kind) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // Events arrive in batches, so one batch can hold more than the event looked for. The rest
      // stays in pending, and the next call goes on from there before it takes new ones.
      while (!pending.empty()) {
        json e = pending.front();
        pending.erase(pending.begin());
        seen.push_back(e);
        if (e["event"]["kind"] == kind) return e;
      }
      // The short wait lets the loop look at its 20 second limit again even when nothing arrives.
      for (const Event& e : transport.events().wait_and_take(std::chrono::milliseconds(200))) {
        if (e.name == "agent") pending.push_back(json::parse(e.payload.text));
      }
    }
    ADD_FAILURE() << "no " << kind << " event";
    return json();
  }
  // The service sends replies in pieces, so the text has to be joined before comparing. Only
  // events that next() has passed are counted, and the text of all turns so far adds up.
  std::string text_seen() {
    std::string out;
    for (const json& e : seen) {
      if (e["event"]["kind"] == "text") out += e["event"]["text"].get<std::string>();
    }
    return out;
  }
  Outcome answer(const std::string& id, const std::string& approval, const json& decision) {
    return transport.call("answer",
                          json{{"id", id}, {"approval", approval}, {"decision", decision}}.dump());
  }
  session::Session stored(const std::string& id) {
    auto s = session::load_session(sessions_dir(app), id);
    // The streamed part is evaluated only when the check fails, so error() is not read from a
    // session that loaded.
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : session::Session{};
  }

  // The order matters: service comes before site, which takes its address, and both come before
  // transport, so TARNIX_SITE is already set when the app is built.
  std::shared_ptr<platform::MemoryCredentialStore> keys =
      std::make_shared<platform::MemoryCredentialStore>();
  tarnix::testing::FakeModelService service{kScript};
  tarnix::testing::ScopedEnv site{"TARNIX_SITE", service.base_url().c_str()};
  TempDir data;
  TempDir project;
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
  App& app = transport.app();
  std::vector<json> pending;
  std::vector<json> seen;
};

TEST_F(SessionTurnTest, AMessageStreamsAsksRunsTheToolAndEnds) {
  const Outcome started = send(std::nullopt, "Write it\nplease", "write it");
  ASSERT_TRUE(started.ok) << started.value.text;
  const std::string id = json::parse(started.value.text);
  // The id is 32 lower-case hexadecimal digits; the session's file is named after it.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  // Stored and titled before the model has answered.
  EXPECT_EQ(stored(id).title, "Write it");

  const json asked = next("approval");
  EXPECT_EQ(asked["session"], id);
  // The text was sent before the question, so by now all its pieces have been passed on the way to
  // the approval event.
  EXPECT_EQ(text_seen(), "Writing now.");
  // The waiting question keeps the turn alive, so a second message to the same session is refused
  // and not queued.
  EXPECT_EQ(send(id, "again", "again"), (Outcome{false, JsonText::string("busy")}));
  EXPECT_EQ(
      json::parse(transport.call("session_load", json{{"id", id}}.dump()).value.text)["running"],
      true);

  // The id comes from the event because the sink may have given the question another one than the
  // model's call id.
  const std::string approval = asked["event"]["request"]["id"];
  EXPECT_EQ(answer(id, approval, {{"answer", "allow"}}), (Outcome{true, JsonText::null()}));
  const json end = next("end");
  EXPECT_EQ(end["event"]["session"]["running"], false);
  EXPECT_EQ(end["event"]["session"]["title"], "Write it");
  // The earlier text is still in seen, so the replies of both model calls appear joined without a
  // space.
  EXPECT_EQ(text_seen(), "Writing now.Done.");
  EXPECT_EQ(project.read("a.txt"), "x\n");

  const session::Session s = stored(id);
  EXPECT_EQ(s.title, "Write it");
  ASSERT_FALSE(s.messages.empty());
  EXPECT_EQ(s.messages.back().content, "Done.");
  // The session is free again, and keeps its title.
  const Outcome next_turn = send(id, "Another question", "hello");
  ASSERT_TRUE(next_turn.ok) << next_turn.value.text;
  // The title comes from the first message; the display text of later ones does not replace it.
  EXPECT_EQ(next("end")["event"]["session"]["title"], "Write it");
}

TEST_F(SessionTurnTest, StopWhileAQuestionWaitsEndsTheTurn) {
  const std::string id = json::parse(send(std::nullopt, "Write it", "write it").value.text);
  const std::string approval = next("approval")["event"]["request"]["id"];
  // Nothing was answered, so the turn can only end if stop also breaks off the wait for the
  // approval.
  EXPECT_EQ(transport.call("stop", json{{"id", id}}.dump()), (Outcome{true, JsonText::null()}));
  EXPECT_EQ(next("end")["event"]["session"]["running"], false);
  EXPECT_EQ(answer(id, approval, {{"answer", "allow"}}),
            (Outcome{false, JsonText::string("This question is no longer waiting.")}));
  // The tool had not run when the turn was stopped, so its file must not exist.
  EXPECT_FALSE(std::filesystem::exists(project.path() / "a.txt"));
}

TEST_F(SessionTurnTest, AFailedSaveAtTheEndIsReportedAndTheTurnStillEnds) {
  const std::string id = json::parse(send(std::nullopt, "Write it", "write it").value.text);
  const std::string approval = next("approval")["event"]["request"]["id"];
  // The session's file becomes a folder that no rename can replace.
  const auto file = sessions_dir(app) / (id + ".json");
  // The approval event has come, so the session was stored already and the save that fails is a
  // later one.
  std::filesystem::remove(file);
  // A file cannot be renamed onto a folder, and the subfolder keeps this one from being empty.
  std::filesystem::create_directories(file / "taken");
  EXPECT_EQ(answer(id, approval, {{"answer", "allow"}}), (Outcome{true, JsonText::null()}));
  const json failed = next("error")["event"];
  EXPECT_EQ(failed["code"], "save");
  EXPECT_FALSE(failed["message"].get<std::string>().empty());
  // The end event has to follow the error, or the front end would show the session as running
  // forever.
  EXPECT_EQ(next("end")["event"]["session"]["running"], false);
  // The session's file is still a folder and cannot be read, so a new message is refused.
  EXPECT_EQ(send(id, "again", "hello").ok, false);
}

// A turn whose thread cannot start is refused with the reason; the session
// keeps what it had and is free for the next turn.
TEST_F(SessionTurnTest, ATurnWhoseThreadCannotStartIsRefusedAndTheSessionStaysFree) {
  const std::string id = json::parse(send(std::nullopt, "Hi", "hi").value.text);
  // Without this wait the first turn might still run, and the next message would be refused as
  // busy.
  next("end");
  {
    // Holds only inside this block, so the message sent after it can start its thread again.
    tarnix::testing::NoThreadStarts no_threads;
    // Checks that thread starts really fail here; otherwise the refusal below would not be tested.
    ASSERT_TRUE(no_threads.holds());
    // The transport's workers run already; only the turn's own thread is new.
    EXPECT_EQ(send(id, "Again", "hi again"),
              (Outcome{false, JsonText::string(
                                  "The turn could not start: Resource temporarily unavailable")}));
  }
  const session::Session kept = stored(id);
  // The messages are the prompt "hi" and its reply. The refused prompt was not kept, so sending it
  // again does not double it.
  ASSERT_EQ(kept.messages.size(), 2u);
  EXPECT_EQ(kept.messages[1].content, "Hello.");
  EXPECT_EQ(
      json::parse(transport.call("session_load", json{{"id", id}}.dump()).value.text)["running"],
      false);
  const Outcome next_turn = send(id, "Again", "hi again");
  ASSERT_TRUE(next_turn.ok) << next_turn.value.text;
  EXPECT_EQ(next("end")["event"]["session"]["running"], false);
  // The two kept messages plus the repeated prompt and its reply.
  EXPECT_EQ(stored(id).messages.size(), 4u);
}

TEST_F(SessionTurnTest, CompactReplacesTheHistoryWithTheSummary) {
  const std::string id = json::parse(send(std::nullopt, "Hi", "hi").value.text);
  next("end");
  // Two messages before compaction, so that the single one afterwards shows a replacement.
  ASSERT_EQ(stored(id).messages.size(), 2u);

  const Outcome compact =
      transport.call("session_compact", json{{"id", id}, {"model", "m-1"}}.dump());
  // Compaction answers with the id at once and then works like a turn, which is why the test waits
  // for an end event before it reads the session.
  EXPECT_EQ(compact, (Outcome{true, JsonText::string(id)}));
  EXPECT_EQ(next("end")["event"]["session"]["running"], false);
  const session::Session s = stored(id);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].role, "user");
  // The reply is the one scripted for the exact summary request. The summary is kept in the user
  // role, after a heading line, and takes the place of both earlier messages.
  EXPECT_EQ(s.messages[0].content,
            std::string("Summary of the earlier conversation:") + "\nThey asked for a file.");
  // Compaction changes the messages but not the title.
  EXPECT_EQ(s.title, "Hi");
}

TEST_F(SessionTurnTest, WarnsOfABadConfigurationAndASandboxThatCannotBePrepared) {
  data.write("mcp.json", "{not json");
  // The person's whole home folder is no place for the sandbox.
  tarnix::testing::ScopedEnv home{"HOME", project.path().c_str()};
  // Undoes the setting from SetUp for this test, so that the turn tries to prepare a sandbox.
  ASSERT_TRUE(transport.call("save_settings", R"({"patch":{"sandbox":true}})").ok);
  const std::string id = json::parse(send(std::nullopt, "Hi", "hi").value.text);
  const json first = next("error")["event"];
  EXPECT_EQ(first["code"], "mcp");
  EXPECT_NE(first["message"].get<std::string>().find("The MCP configuration is not valid"),
            std::string::npos);
  // The second warning carries the same code as the first, so the two are told apart by their
  // order.
  const json second = next("error")["event"];
  EXPECT_EQ(second["code"], "mcp");
  next("end");
  // Neither warning stops the turn: the model was still asked and its reply arrived.
  EXPECT_EQ(text_seen(), "Hello.");
  auto permissions = (*app.session_permissions.lock())->at(id);
  // The message was sent in ask mode, yet the permissions kept for the session are in Plan mode
  // after these warnings.
  EXPECT_EQ((*permissions->lock())->mode, session::Mode::Plan);
}

TEST_F(SessionTurnTest, RefusalsBeforeATurnStarts) {
  const json missing = send_args(std::nullopt, "x", "x");
  json bad = missing;
  // One changed field in otherwise valid arguments, so the refusal can only be about the folder.
  bad["args"]["project"] = (project.path() / "nothing").string();
  const Outcome no_folder = transport.call("send_message", bad.dump());
  EXPECT_FALSE(no_folder.ok);
  EXPECT_NE(no_folder.value.text.find("Cannot open the project folder"), std::string::npos);
  // The id has the right form, so it is refused because no such session is stored.
  EXPECT_EQ(send("0123456789abcdef0123456789abcdef", "x", "x"),
            (Outcome{false, JsonText::string("Unknown session.")}));
  // A refused message must not leave an empty session in the list.
  EXPECT_TRUE(session::list_sessions(sessions_dir(app)).empty());

  ASSERT_TRUE(session::delete_api_key());
  EXPECT_EQ(send(std::nullopt, "x", "x"), (Outcome{false, JsonText::string("signed_out")}));
  // The refusals come before the model is asked, so the service has seen no request.
  EXPECT_TRUE(service.requests("/v1/chat/completions").empty());
}

}  // namespace
}  // namespace tarnix::app
