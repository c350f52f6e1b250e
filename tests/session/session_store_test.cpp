/*
 * Runs the session store against a fresh temporary folder per test, with files written either by a
 * save or by hand to stand for damage and leftovers. The checks follow sessions through saving,
 * listing, loading and deleting, and look at the files in the folder as well as the returned
 * values. Loading also repairs the message list: a tool call without an answer gets one that says
 * it was interrupted.
 */
#include "session/session_store.hpp"

#include <gtest/gtest.h>

#include "session/session_sample.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using namespace tarnix;
using namespace tarnix::session;
using tarnix::testing::TempDir;

using tarnix::testing::sample;

// Gives the text of a whole session, not just of its list entry. The caller picks the file name
// separately, so the name and `id` may differ.
std::string head_file(const char* id, const char* title, uint64_t updated) {
  return session_to_compact([&] {
    Session s;
    s.id = id;
    s.title = title;
    s.updated = updated;
    return s;
  }());
}

// Makes one assistant message with a call per id. Repeated ids are kept, which one of the repair
// cases relies on.
Message call(std::vector<std::string> ids) {
  Message m{"assistant", "", {}, std::nullopt};
  for (auto& id : ids) m.tool_calls.push_back({id, "function", {"f", "{}"}, {}});
  return m;
}
Message answer(const char* id) {
  return {"tool", "done", {}, id};
}
Message user(const char* text) {
  return {"user", text, {}, std::nullopt};
}
// The text must equal, word for word, the answer that loading puts in for a missing one.
Message interrupted(const char* id) {
  return {"tool", "This call was interrupted before it finished.", {}, id};
}

TEST(SessionIds, OnlyShortAsciiAlphanumericIdsReachAPath) {
  TempDir tmp;
  const std::string longest(64, 'A');
  auto path = session_file_path(tmp.path(), longest + "");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp.path() / (longest + ".json"));
  EXPECT_TRUE(session_file_path(tmp.path(), "aZ09"));

  // 65 letters is one over the limit. The last value is built with its length, 3, since a plain C
  // string would end at the zero byte and leave "a", a valid id.
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a-b"),
                          std::string("a.b"), std::string("caf\xc3\xa9"), std::string("../x"),
                          std::string("a/b"), std::string("a b"), std::string("a\0b", 3)}) {
    EXPECT_EQ(session_file_path(tmp.path(), bad).error().message, "Unknown session.") << bad;
    EXPECT_EQ(load_session(tmp.path(), bad).error().message, "Unknown session.") << bad;
    EXPECT_EQ(delete_session(tmp.path(), bad).error().message, "Unknown session.") << bad;
    Session s;
    s.id = bad;
    // This folder does not exist yet. The id has to be refused before the folder is created, or
    // the check for an empty parent below fails.
    EXPECT_EQ(save_session(tmp.path() / "sessions", s).error().message, "Unknown session.");
  }
  // Nothing was touched.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The folders' and the file's modes: session_store_posix_test.cpp.
TEST(SessionStore, SaveLoadsBackAndDeletes) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "data" / "sessions";
  EXPECT_TRUE(list_sessions(dir).empty());

  Session s = sample("abc123", 5);
  ASSERT_TRUE(save_session(dir, s));
  // The compact form, no trailing line break, and nothing else in the folder.
  const std::string bytes = tmp.read("data/sessions/abc123.json");
  EXPECT_EQ(bytes, session_to_compact(s));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  auto back = load_session(dir, "abc123");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);

  // Saving again gives the same file.
  ASSERT_TRUE(save_session(dir, *back));
  EXPECT_EQ(tmp.read("data/sessions/abc123.json"), bytes);

  ASSERT_TRUE(delete_session(dir, "abc123"));
  EXPECT_FALSE(fs::exists(dir / "abc123.json"));
  EXPECT_EQ(load_session(dir, "abc123").error().message, "Unknown session.");
  auto again = delete_session(dir, "abc123");
  ASSERT_FALSE(again);
  // Deleting passes on the system's error for a missing file, number 2, while loading the same id
  // reports an unknown session.
  EXPECT_NE(again.error().message.find("(os error 2)"), std::string::npos) << again.error().message;
}

TEST(SessionStore, DamagedAndUnreadableFiles) {
  TempDir tmp;
  tmp.write("notjson.json", "{\"id\":");
  tmp.write("nullmsgs.json", R"({"id":"nullmsgs","messages":null})");
  // A complete list entry does not make a damaged session listable.
  tmp.write("headonly.json",
            R"({"id":"headonly","title":"T","project":"/p","updated":5,"messages":null})");
  // A folder cannot be read as a file, so its name counts as an unknown session; text that was
  // read but does not parse counts as damaged.
  fs::create_directory(tmp.path() / "folder.json");
  EXPECT_EQ(load_session(tmp.path(), "notjson").error().message, "This session file is damaged.");
  EXPECT_EQ(load_session(tmp.path(), "nullmsgs").error().message, "This session file is damaged.");
  EXPECT_EQ(load_session(tmp.path(), "headonly").error().message, "This session file is damaged.");
  EXPECT_EQ(load_session(tmp.path(), "folder").error().message, "Unknown session.");
  EXPECT_EQ(load_session(tmp.path(), "missing").error().message, "Unknown session.");
  // A damaged file is left as it was.
  EXPECT_EQ(tmp.read("notjson.json"), "{\"id\":");
  EXPECT_TRUE(list_sessions(tmp.path()).empty());
}

TEST(SessionStore, ListFiltersAndSortsNewestFirst) {
  TempDir tmp;
  tmp.write("old.json", head_file("old", "Old", 10));
  tmp.write("new.json", head_file("new", "New", 30));
  // Listed under the name of its file, whatever id it holds.
  tmp.write("notes.json", head_file("abc", "Notes", 20));
  // The files with time 40 are later than `new` at 30, so one listed by mistake would show up
  // first. Their names rule them out: the ending must be a lower-case `.json`, and the part before
  // it must be a valid id, which `bad-name` and `a.b` are not.
  tmp.write("CAPS.JSON", head_file("CAPS", "caps", 40));
  tmp.write("left.tmp", head_file("left", "tmp", 40));
  tmp.write(".new.json.tmp-a1b2c3", head_file("new", "tmp", 40));
  tmp.write("bad-name.json", head_file("bad", "bad", 40));
  tmp.write("a.b.json", head_file("ab", "dots", 40));
  tmp.write(".json", head_file("x", "dot", 40));
  tmp.write("json", head_file("x", "plain", 40));
  // The name is fine, but a list entry needs a title.
  tmp.write("untitled.json", R"({"id":"untitled","project":"","updated":50})");
  tmp.write("broken.json", "[");
  fs::create_directory(tmp.path() / "dir.json");

  const auto heads = list_sessions(tmp.path());
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0], (Head{"new", "New", "", 30}));
  EXPECT_EQ(heads[1], (Head{"notes", "Notes", "", 20}));
  EXPECT_EQ(heads[2], (Head{"old", "Old", "", 10}));

  // Not listed, yet loadable; loading gives the id that was asked for, so a
  // later save goes back to the same file.
  auto untitled = load_session(tmp.path(), "untitled");
  ASSERT_TRUE(untitled) << untitled.error().message;
  EXPECT_EQ(untitled->title, "");
  auto notes = load_session(tmp.path(), "notes");
  ASSERT_TRUE(notes) << notes.error().message;
  EXPECT_EQ(notes->id, "notes");
  ASSERT_TRUE(save_session(tmp.path(), *notes));
  EXPECT_FALSE(fs::exists(tmp.path() / "abc.json"));
}

TEST(SessionStore, ListKeepsFolderOrderOnTies) {
  TempDir tmp;
  for (const char* id : {"k1", "k2", "k3", "k4", "k5", "k6"}) {
    ASSERT_TRUE(save_session(tmp.path(), sample(id, 7)));
  }
  ASSERT_TRUE(save_session(tmp.path(), sample("top", 8)));
  // The order of a folder is up to the file system, so it is read here and not assumed to be k1 to
  // k6.
  std::vector<std::string> folder_order;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string stem = e.path().stem().string();
    if (stem != "top") folder_order.push_back(stem);
  }
  const auto heads = list_sessions(tmp.path());
  ASSERT_EQ(heads.size(), 7u);
  EXPECT_EQ(heads[0].id, "top");
  for (size_t i = 0; i < folder_order.size(); ++i) EXPECT_EQ(heads[i + 1].id, folder_order[i]);
}

// Enough files that several threads read them: damaged files and files with
// null messages stay out, and ties keep the folder's order.
TEST(SessionStore, ListOfManyFilesKeepsItsRules) {
  TempDir tmp;
  for (int i = 0; i < 90; ++i) {
    const std::string id = "s" + std::to_string(i);
    // Of the 90 files 30 are sound: s0, s3 and so on up to s87. The others have null messages or
    // are cut after 20 bytes, inside the title. s45 has the later time 8 and so must come first.
    if (i % 3 == 1) {
      tmp.write(id + ".json",
                R"({"id":"x","title":"T","project":"/p","updated":7,"messages":null})");
    } else if (i % 3 == 2) {
      tmp.write(id + ".json", head_file("x", "T", 7).substr(0, 20));
    } else {
      ASSERT_TRUE(save_session(tmp.path(), sample(id, i == 45 ? 8 : 7)));
    }
  }
  std::vector<std::string> expected = {"s45"};
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string stem = e.path().stem().string();
    // The number after the "s" tells sound files from damaged ones; s45 is left out because it
    // already leads the list.
    if (stem != "s45" && std::stoi(stem.substr(1)) % 3 == 0) expected.push_back(stem);
  }
  std::vector<std::string> listed;
  for (const auto& head : list_sessions(tmp.path())) listed.push_back(head.id);
  EXPECT_EQ(listed, expected);
}

TEST(SessionStore, LeftoverTemporaryFilesDoNotDisturb) {
  TempDir tmp;
  ASSERT_TRUE(save_session(tmp.path(), sample("abc", 1)));
  tmp.write("abc.tmp", "{\"id\":");
  tmp.write(".abc.json.tmp-zzzzzz", "{\"id\":");
  Session next = sample("abc", 2);
  next.title = "second";
  ASSERT_TRUE(save_session(tmp.path(), next));
  auto back = load_session(tmp.path(), "abc");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, next);
  const auto heads = list_sessions(tmp.path());
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].title, "second");
}

// `before` is saved as it stands, `after` is what loading must return, and `name` labels a
// failure.
struct RepairCase {
  const char* name;
  std::vector<Message> before;
  std::vector<Message> after;
};

TEST(Repair, AnswersEveryCallAndLoadsStableAfterSaving) {
  // An answer counts if it stands in the run of tool messages right after its call, and missing
  // ones are added at the end of that run. For calls a and b with just b answered, the result is
  // b, then a, then the next user message. An answer that comes after a user message stays where
  // it is, yet its call still gets an interrupted one.
  const std::vector<RepairCase> cases = {
      {"answers kept, missing one follows them",
       {user("go"), call({"a", "b"}), answer("b"), user("next")},
       {user("go"), call({"a", "b"}), answer("b"), interrupted("a"), user("next")}},
      {"lone call at the end", {call({"a"})}, {call({"a"}), interrupted("a")}},
      {"an answer after a user message does not count",
       {call({"a"}), user("hm"), answer("a")},
       {call({"a"}), interrupted("a"), user("hm"), answer("a")}},
      {"a repeated id gets one answer", {call({"a", "a"})}, {call({"a", "a"}), interrupted("a")}},
      {"every call answered", {call({"a"}), answer("a")}, {call({"a"}), answer("a")}},
      {"calls of two messages",
       {call({"a"}), call({"b", "c"}), answer("c")},
       {call({"a"}), interrupted("a"), call({"b", "c"}), answer("c"), interrupted("b")}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    Session s = sample("abc", 1);
    s.messages = c.before;
    ASSERT_TRUE(save_session(tmp.path(), s));

    auto loaded = load_session(tmp.path(), "abc");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->messages, c.after) << c.name;
    // The repair is not written back by loading.
    EXPECT_EQ(tmp.read("abc.json"), session_to_compact(s)) << c.name;

    ASSERT_TRUE(save_session(tmp.path(), *loaded));
    auto second = load_session(tmp.path(), "abc");
    ASSERT_TRUE(second);
    // Loading the repaired file must add nothing more, or the list would grow with each load and
    // save.
    EXPECT_EQ(second->messages, c.after) << c.name;
  }
}

}  // namespace

// Temporary files of saves that were ended before their rename go at the
// next save or listing; a writer that still runs holds a lock on its own.
TEST(SessionStore, StaleTemporaryFilesGoAtTheNextSaveOrListing) {
  TempDir tmp;
  tmp.write(".abc.json.tmp-dead01", "{\"id\":");
  tmp.write(".xyz.json.tmp-dead02", "{\"id\":");
  // Nothing holds a lock on either leftover, so both are stale. The save must clear the one of its
  // own session; the other is checked after the listing, so the test leaves open which of the two
  // calls removes it.
  ASSERT_TRUE(save_session(tmp.path(), sample("abc", 1)));
  EXPECT_FALSE(fs::exists(tmp.path() / ".abc.json.tmp-dead01"));
  list_sessions(tmp.path());
  EXPECT_FALSE(fs::exists(tmp.path() / ".xyz.json.tmp-dead02"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}
