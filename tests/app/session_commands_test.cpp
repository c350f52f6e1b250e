// Opening, deleting and undoing stored sessions through the command layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/session_commands.hpp"
#include "session/session_store.hpp"
#include "support/app/test_transport.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Tests session_load, session_delete and session_undo by sending JSON arguments through a
// transport and comparing the Outcome. The fixture writes one session, s1, with store(), marks it
// as running by an entry in the app's running_sessions map, and reads the file back with reload().
// Undo compares the file on disk with the recorded result of a turn before it restores anything,
// so the undo tests first put the project files in a fitting state and then store the changes that
// led there.
Outcome rejected(std::string_view text) {
  return Outcome{false, JsonText::string(text)};
}

// Pastes the id in without JSON escaping, so it fits only ids free of quotes and backslashes, such
// as s1, ../x or a/b.
std::string args_id(std::string_view id) {
  return R"({"id":")" + std::string(id) + R"("})";
}

class SessionCommandsTest : public ::testing::Test {
 protected:
  // A stored session of the project folder with the given turns' changes.
  session::Session store(std::vector<session::TurnChanges> checkpoints = {}) {
    session::Session s;
    s.id = "s1";
    s.title = "Fix the tests";
    s.project = project.path().string();
    s.model = "m-1";
    // Small fixed times, so that a newly written one would stand out: the undo test expects
    // updated to be 200 still.
    s.created = 100;
    s.updated = 200;
    // Only the transcript gets an entry. The messages list stays empty, so a message found after
    // an undo was put there by the undo.
    s.transcript.emplace_back(session::item::User{"hello", {}});
    s.todos.push_back({"write it", "pending"});
    // Input tokens, output tokens and charge, in the order in which the load test finds them again
    // under those keys.
    s.totals = {10, 5, 0.5};
    s.checkpoints = std::move(checkpoints);
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this method
    // has to return the session.
    EXPECT_TRUE(session::save_session(sessions_dir(app), s));
    return s;
  }
  session::Session reload() {
    auto s = session::load_session(sessions_dir(app), "s1");
    // GoogleTest reports the exception as a failure of the running test, so no test goes on with a
    // session that was not read.
    if (!s) throw std::runtime_error(s.error().message);
    return *s;
  }
  // An entry in this map is what makes the commands treat the id as running; the stored file is
  // not touched. The guard is a temporary that ends with the statement, so the lock is free again
  // before the next command needs it.
  void mark_running(std::string_view id) {
    (*app.running_sessions.lock())->emplace(std::string(id), RunningTurn{});
  }

  // Members are built in this order: the data folder has to exist before make_app gets its path,
  // and app refers into the transport above it.
  TempDir data;
  TempDir project;
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
  App& app = transport.app();
};

TEST_F(SessionCommandsTest, LoadAnswersTheSnapshotInKeyOrder) {
  // A change is path, content before, content after; no content before means that the turn created
  // the file. One stored checkpoint is enough for canUndo to be true.
  store({session::TurnChanges{{{"a.txt", std::nullopt, "x"}}}});
  // The whole text is compared, so key order and number format count too. The project path goes
  // through dump() to get the same quoting and escaping as in the answer.
  const std::string expected =
      R"({"canUndo":true,"id":"s1","model":"m-1","project":)" +
      nlohmann::json(project.path().string()).dump() +
      R"(,"running":false,"title":"Fix the tests","todos":[{"content":"write it","status":"pending"}],)"
      R"("totals":{"chargeUsd":0.5,"inputTokens":10,"outputTokens":5},)"
      R"("transcript":[{"attachments":[],"text":"hello","type":"user"}]})";
  EXPECT_EQ(transport.call("session_load", args_id("s1")), (Outcome{true, JsonText{expected}}));

  // A running session can be loaded; its snapshot says so.
  mark_running("s1");
  auto running = nlohmann::json::parse(transport.call("session_load", args_id("s1")).value.text);
  EXPECT_EQ(running["running"], true);
}

TEST_F(SessionCommandsTest, LoadRejectsWithTheStoresText) {
  EXPECT_EQ(transport.call("session_load", args_id("none")), rejected("Unknown session."));
  // An id that would lead out of the sessions folder gets the same text as one that has no file.
  EXPECT_EQ(transport.call("session_load", args_id("../x")), rejected("Unknown session."));
  data.write("sessions/bad.json", "{not json");
  EXPECT_EQ(transport.call("session_load", args_id("bad")),
            rejected("This session file is damaged."));
}

TEST_F(SessionCommandsTest, DeleteRefusesARunningSessionAndRemovesAnIdleOne) {
  store();
  mark_running("s1");
  // The refusal has to come before the removal, which the file's presence on the next line
  // confirms.
  EXPECT_EQ(transport.call("session_delete", args_id("s1")), rejected("busy"));
  EXPECT_TRUE(fs::exists(sessions_dir(app) / "s1.json"));

  (*app.running_sessions.lock())->clear();
  EXPECT_EQ(transport.call("session_delete", args_id("s1")), (Outcome{true, JsonText::null()}));
  EXPECT_FALSE(fs::exists(sessions_dir(app) / "s1.json"));

  // A well-formed id without a file gives the system's text of the failed removal.
  Outcome missing = transport.call("session_delete", args_id("s1"));
  EXPECT_FALSE(missing.ok);
  // The system's wording differs between platforms, so the test only rules out the text that a
  // malformed id gets.
  EXPECT_NE(missing.value, JsonText::string("Unknown session."));
  EXPECT_EQ(transport.call("session_delete", args_id("a/b")), rejected("Unknown session."));
}

TEST_F(SessionCommandsTest, PoisonedRunningSessionsRefuseChangesButLoadStillWorks) {
  store();
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock for
    // later callers.
    auto held = app.running_sessions.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const Outcome poisoned = rejected("poisoned lock: another task failed inside");
  EXPECT_EQ(transport.call("session_delete", args_id("s1")), poisoned);
  EXPECT_EQ(transport.call("session_undo", args_id("s1")), poisoned);
  auto loaded = nlohmann::json::parse(transport.call("session_load", args_id("s1")).value.text);
  // Load only reports the running state, so it answers false here instead of refusing as delete
  // and undo do.
  EXPECT_EQ(loaded["running"], false);
}

TEST_F(SessionCommandsTest, UndoRefusesBusyMissingAndEmptySessions) {
  EXPECT_EQ(transport.call("session_undo", args_id("s1")), rejected("Unknown session."));
  store();
  EXPECT_EQ(transport.call("session_undo", args_id("s1")), rejected("nothing_to_undo"));
  mark_running("s1");
  // The session still has no checkpoint, yet the answer is busy: the running check comes before
  // the look at the checkpoints.
  EXPECT_EQ(transport.call("session_undo", args_id("s1")), rejected("busy"));
}

TEST_F(SessionCommandsTest, UndoTakesTheCheckpointsNewestFirst) {
  // The disk as both turns left it: a.txt went from a0 to a1 to a2, and new.txt was made by the
  // second turn.
  project.write("a.txt", "a2");
  project.write("new.txt", "made");
  store({session::TurnChanges{{{"a.txt", "a0", "a1"}}},
         session::TurnChanges{{{"a.txt", "a1", "a2"}, {"new.txt", std::nullopt, "made"}}}});

  Outcome first = transport.call("session_undo", args_id("s1"));
  ASSERT_TRUE(first.ok) << first.value.text;
  EXPECT_EQ(project.read("a.txt"), "a1");
  // The file had no content before the turn, so restoring it means removing it.
  EXPECT_FALSE(fs::exists(project.path() / "new.txt"));
  auto snapshot = nlohmann::json::parse(first.value.text);
  // One of the two checkpoints is left, so another undo is possible.
  EXPECT_EQ(snapshot["canUndo"], true);
  // Changes are undone last first.
  EXPECT_EQ(snapshot["transcript"].back(),
            (nlohmann::json{{"type", "notice"}, {"code", "undone"}, {"text", "new.txt, a.txt"}}));

  session::Session after = reload();
  EXPECT_EQ(after.checkpoints.size(), 1u);
  EXPECT_EQ(after.updated, 200u);
  ASSERT_FALSE(after.messages.empty());
  EXPECT_EQ(after.messages.back().role, "user");
  // The model learns of the undo from this message in the user role. With no file left alone, the
  // second list is empty and the text ends in a colon, a space and a full stop.
  EXPECT_EQ(after.messages.back().content,
            "(I undid your last file changes. Restored: new.txt, a.txt. Left as they are: .)");

  ASSERT_TRUE(transport.call("session_undo", args_id("s1")).ok);
  EXPECT_EQ(project.read("a.txt"), "a0");
  EXPECT_TRUE(reload().checkpoints.empty());
  EXPECT_EQ(transport.call("session_undo", args_id("s1")), rejected("nothing_to_undo"));
}

TEST_F(SessionCommandsTest, UndoLeavesFilesThePersonChangedSince) {
  project.write("a.txt", "after");
  // The recorded result of b.txt is b1, so this content shows a later edit, while a.txt still
  // holds what the turn wrote.
  project.write("b.txt", "edited by hand");
  store({session::TurnChanges{{{"a.txt", "before", "after"}, {"b.txt", "b0", "b1"}}}});

  Outcome undone = transport.call("session_undo", args_id("s1"));
  ASSERT_TRUE(undone.ok) << undone.value.text;
  EXPECT_EQ(project.read("a.txt"), "before");
  EXPECT_EQ(project.read("b.txt"), "edited by hand");
  auto snapshot = nlohmann::json::parse(undone.value.text);
  // The checkpoint is used up although b.txt was not restored, so a second undo cannot try it
  // again.
  EXPECT_EQ(snapshot["canUndo"], false);
  EXPECT_EQ(
      snapshot["transcript"].back(),
      (nlohmann::json{{"type", "notice"}, {"code", "undone_partly"}, {"text", "a.txt | b.txt"}}));
  EXPECT_EQ(reload().messages.back().content,
            "(I undid your last file changes. Restored: a.txt. Left as they are: b.txt.)");
}

// The person's undo after a turn that swapped a folder for a link to .git:
// the git configuration stays, and both the person and the model are told why.
TEST_F(SessionCommandsTest, UndoRefusesAPathThatNowLeadsIntoGit) {
  const std::string config = "[core]\n\tbare = false\n";
  project.write(".git/config", config);
  project.write("old/config", config);
  fs::create_directory_symlink(project.path() / ".git", project.path() / "sub");
  // Through the link, sub/config reads exactly as the recorded result, so comparing contents would
  // allow the restore. Only the check of where the path leads keeps the fsmonitor text out of
  // .git/config.
  store({session::TurnChanges{{{"sub/config", "[core]\n\tfsmonitor = x\n", config}}}});

  Outcome undone = transport.call("session_undo", args_id("s1"));
  ASSERT_TRUE(undone.ok) << undone.value.text;
  EXPECT_EQ(project.read(".git/config"), config);
  const std::string refused = "sub/config (refused: the path now leads to a protected file)";
  // Nothing was restored, so the part before the bar is empty and the text begins with a space.
  EXPECT_EQ(
      nlohmann::json::parse(undone.value.text)["transcript"].back(),
      (nlohmann::json{{"type", "notice"}, {"code", "undone_partly"}, {"text", " | " + refused}}));
  EXPECT_EQ(reload().messages.back().content,
            "(I undid your last file changes. Restored: . Left as they are: " + refused + ".)");
}

TEST_F(SessionCommandsTest, UndoInAFolderThatIsGoneChangesNothing) {
  session::Session s = store({session::TurnChanges{{{"a.txt", "a0", "a1"}}}});
  // Saving again under the same id replaces the stored session with one whose project folder does
  // not exist.
  s.project = (project.path() / "gone").string();
  ASSERT_TRUE(session::save_session(sessions_dir(app), s));

  Outcome refused = transport.call("session_undo", args_id("s1"));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.text.find("Cannot open the project folder"), std::string::npos)
      << refused.value.text;
  // Comparing the whole session shows that the checkpoint is still there and that no notice or
  // message was added.
  EXPECT_EQ(reload(), s);
}

}  // namespace
}  // namespace tarnix::app
