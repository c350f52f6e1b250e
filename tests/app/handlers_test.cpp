// The handlers that only read or signal the shared state.

#include <gtest/gtest.h>

#include <stdexcept>

#include "procs/background.hpp"
#include "session/session_store.hpp"
#include "support/app/test_transport.hpp"
#include "support/poison.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using testing::TempDir;

// Calls the commands through a TestTransport while reaching into the App behind it. The tests
// place turns, tokens and permissions in its lock-guarded members, call a command, and read the
// same members back. Poisoning a lock separates the commands that still answer with success, stop
// and sign_in_cancel, from set_mode, which reports the failure. The last test uses real processes
// and follows them from start to app exit. This constant is the successful answer that carries no
// value.
const Outcome kNull{true, JsonText::null()};

using testing::poison;

class HandlersTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestTransport transport{make_app(dir.path(), {"tarnix-desktop"})};
  App& app = transport.app();
};

TEST_F(HandlersTest, StopSignalsOnlyThatSessionsTurn) {
  // The map's entries are made from these two turns, and the test watches the turns themselves, so
  // a cancel sent through an entry has to show up here.
  RunningTurn a, b;
  (*app.running_sessions.lock())->emplace("a", a);
  (*app.running_sessions.lock())->emplace("b", b);

  EXPECT_EQ(transport.call("stop", R"({"id":"a"})"), kNull);
  EXPECT_TRUE(a.stop.is_cancelled());
  EXPECT_FALSE(b.stop.is_cancelled());
  // The entry stays until the turn itself ends.
  EXPECT_EQ((*app.running_sessions.lock())->size(), 2u);
  // An unknown id is no error, since a turn may have ended just before the user stops it.
  EXPECT_EQ(transport.call("stop", R"({"id":"none"})"), kNull);

  poison(app.running_sessions);
  EXPECT_EQ(transport.call("stop", R"({"id":"b"})"), kNull);
  // With the lock poisoned the command still answers with success but reaches no turn.
  EXPECT_FALSE(b.stop.is_cancelled());
}

TEST_F(HandlersTest, SignInCancelEndsThePollAndEmptiesTheSlot) {
  EXPECT_EQ(transport.call("sign_in_cancel"), kNull);  // nothing polling

  // The slot is filled from this token, and the token kept here must see the cancel although the
  // slot itself is emptied.
  CancelToken poll;
  **app.sign_in_slot.lock() = poll;
  EXPECT_EQ(transport.call("sign_in_cancel"), kNull);
  EXPECT_TRUE(poll.is_cancelled());
  EXPECT_FALSE((*app.sign_in_slot.lock())->has_value());

  poison(app.sign_in_slot);
  EXPECT_EQ(transport.call("sign_in_cancel"), kNull);
}

TEST_F(HandlersTest, SetModeChangesOnlyASessionThatHasPermissions) {
  auto permissions = std::make_shared<SessionPermissions>();
  (*app.session_permissions.lock())->emplace("s", permissions);

  // The mode is changed inside the shared permissions object, so whoever already holds the pointer
  // sees the new mode.
  EXPECT_EQ(transport.call("set_mode", R"({"id":"s","mode":"plan"})"), kNull);
  EXPECT_EQ(permissions->read_or({}).mode, session::Mode::Plan);

  EXPECT_EQ(transport.call("set_mode", R"({"id":"other","mode":"auto"})"), kNull);
  // Asking for an unknown session must not create an entry for it.
  EXPECT_EQ((*app.session_permissions.lock())->count("other"), 0u);

  const Outcome poisoned{false, JsonText::string("poisoned lock: another task failed inside")};
  // The inner lock is poisoned first. Once the map's lock is poisoned too, the lookup fails before
  // any session is reached, which is why the second call can use an id that has no entry.
  poison(*permissions);
  EXPECT_EQ(transport.call("set_mode", R"({"id":"s","mode":"ask"})"), poisoned);
  poison(app.session_permissions);
  EXPECT_EQ(transport.call("set_mode", R"({"id":"other","mode":"ask"})"), poisoned);
}

TEST_F(HandlersTest, SessionsListsTheStoredHeadsNewestFirst) {
  // Nothing has been saved at this point, and that gives an empty list instead of an error.
  EXPECT_EQ(transport.call("sessions"), (Outcome{true, JsonText::raw("[]")}));

  session::Session older = session::new_session("/p", "m");
  older.id = "old";
  older.title = "Older";
  older.updated = 1000;
  // Copied so that both share the project; the later updated value, 2000 against 1000, is what
  // puts it first.
  session::Session newer = older;
  newer.id = "new";
  newer.title = "Newer";
  newer.updated = 2000;
  ASSERT_TRUE(session::save_session(sessions_dir(app), older));
  ASSERT_TRUE(session::save_session(sessions_dir(app), newer));

  EXPECT_EQ(transport.call("sessions"),
            (Outcome{true, JsonText::raw(
                               R"([{"id":"new","title":"Newer","project":"/p","updated":2000},)"
                               R"({"id":"old","title":"Older","project":"/p","updated":1000}])")}));
}

TEST_F(HandlersTest, BackgroundCommandsAreListedKilledAndStoppedAtExit) {
  TempDir project;
  auto folder = std::filesystem::canonical(project.path());
  const std::string args = nlohmann::json{{"project", folder.string()}}.dump();
  EXPECT_EQ(transport.call("processes", args), (Outcome{true, JsonText::raw("[]")}));

  // Sixty seconds keeps both commands alive through the checks, so a change in "running" comes
  // from the kill or the exit and not from the command finishing.
  auto first = procs::start_background_command(*app.background, folder, "sleep 60");
  auto second = procs::start_background_command(*app.background, folder, "sleep 60");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(transport.call("processes", args),
            (Outcome{true, JsonText::raw(R"([{"id":"bg1","command":"sleep 60","running":true},)"
                                         R"({"id":"bg2","command":"sleep 60","running":true}])")}));

  // Sends the project along with the id, because ids are looked up within one project, as the
  // refusal for bg9 says.
  auto kill = [&](std::string_view id) {
    auto a = nlohmann::json{{"project", folder.string()}, {"id", id}};
    return transport.call("process_kill", a.dump());
  };
  EXPECT_EQ(
      kill("bg9"),
      (Outcome{false, JsonText::string("There is no background command 'bg9' in this project.")}));
  // The answer comes once the command has ended, so a list asked for next
  // no longer shows it running.
  EXPECT_EQ(kill("bg1"), kNull);
  // A killed command stays in the list with running false, and its neighbour is untouched.
  EXPECT_EQ(transport.call("processes", args),
            (Outcome{true, JsonText::raw(R"([{"id":"bg1","command":"sleep 60","running":false},)"
                                         R"({"id":"bg2","command":"sleep 60","running":true}])")}));

  on_app_exit(app);
  // The entry can still be found after exit, and its ended token shows that the process is over,
  // not merely signalled.
  auto bg2 = procs::find_background_command(*app.background, folder, "bg2");
  ASSERT_TRUE(bg2);
  EXPECT_TRUE((*bg2)->ended.is_cancelled());
  EXPECT_EQ(
      transport.call("processes", args),
      (Outcome{true, JsonText::raw(R"([{"id":"bg1","command":"sleep 60","running":false},)"
                                   R"({"id":"bg2","command":"sleep 60","running":false}])")}));

  Outcome missing = transport.call("processes", R"({"project":"/no/such/folder"})");
  EXPECT_FALSE(missing.ok);
  // Only the beginning is compared, because what follows depends on the system's own error text.
  EXPECT_TRUE(missing.value.text.starts_with("\"Cannot open the project folder: "))
      << missing.value.text;
}

}  // namespace
}  // namespace tarnix::app
