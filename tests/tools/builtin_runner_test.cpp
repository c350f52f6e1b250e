/*
 * Prepares calls of the built-in file tools, runs them on a project folder and compares the
 * answers. Preparing and running are separate steps, and several tests change the disk in between,
 * because run must notice that the state seen by prepare is gone. A successful read or write marks
 * the path as read in the shared context, which is what later lets an existing file be replaced.
 * Changes returned by writes are handed to restore_changes, oldest first, to check that undo can
 * use them.
 */
#include "tools/builtin_runner.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner_fixture.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_tools.hpp"
#include "tools/text_files.hpp"
#include "tools/undo.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::to_string(i) + "\tline" + std::to_string(i) + "\n";
  return out;
}

TEST_F(Runner, ReadFileNumbersLines) {
  std::string three_thousand;
  for (int i = 1; i <= 3000; ++i) three_thousand += "line" + std::to_string(i) + "\n";
  dir.write("many.txt", three_thousand);
  dir.write("ten.txt", three_thousand.substr(0, three_thousand.find("line11")));
  struct Case {
    std::string content;
    nlohmann::json args;
    std::string output;
  };
  // A \r is dropped only together with the \n after it, so a lone one at the end of the text
  // stays. Text without a final \n still gets one in the answer, and an offset one past the last
  // line gives empty text without a note.
  const Case cases[] = {
      {"", {}, "(empty file)"},
      {"\n", {}, "1\t\n"},
      {"a\r\nb", {}, "1\ta\n2\tb\n"},
      {"a\nb\r", {}, "1\ta\n2\tb\r\n"},
      {"a\n\nc\n",
       {{"offset", 2u}, {"limit", 1u}},
       "2\t\n[3 lines in total; continue with offset 3]"},
      {"a\nb\n", {{"offset", 3u}}, ""},
  };
  for (const Case& c : cases) {
    dir.write("f.txt", c.content);
    EXPECT_EQ(read("f.txt", c.args), (ToolRunResult{c.output, true, {}})) << c.content;
  }
  // Without a limit 2,000 lines are shown, and the note names the first line left out.
  EXPECT_EQ(read("many.txt").output,
            numbered(1, 2000) + "[3000 lines in total; continue with offset 2001]");
  EXPECT_EQ(read("many.txt", {{"offset", 2999u}}).output, numbered(2999, 3000));

  // An offset of 11 in ten lines is a success with no text, and it still counts as reading the
  // file.
  auto past_end = read("ten.txt", {{"offset", 11u}});
  EXPECT_EQ(past_end, (ToolRunResult{"", true, {}}));
  EXPECT_TRUE(was_file_read(context, project / "ten.txt"));
}

TEST_F(Runner, ReadFileStopsAtTheByteLimit) {
  const std::string line(99, 'x');  // "{n}\t" plus 99 bytes plus "\n": 103 to 105 bytes a line
  std::string text;
  for (int i = 0; i < 1000; ++i) text += line + "\n";
  dir.write("wide.txt", text);
  auto result = read("wide.txt");
  ASSERT_TRUE(result.ok);
  // The file holds only x and line breaks, so the last [ starts the note and its index is the size
  // of the shown text.
  const std::size_t note = result.output.rfind('[');
  EXPECT_LE(note, kReadOutputLimit);
  const std::string shown = result.output.substr(0, note);
  const int lines = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  EXPECT_GT(kReadOutputLimit - shown.size(), 0u);
  // At most 105 bytes may stay free, the length of the longest numbered line here, so an answer
  // that stops well before the limit fails.
  EXPECT_LT(kReadOutputLimit - shown.size(), 106u);
  EXPECT_EQ(result.output.substr(note),
            "[1000 lines in total; continue with offset " + std::to_string(lines + 1) + "]");
}

TEST_F(Runner, ReadFileCutsALineLongerThanOneAnswer) {
  dir.write("long.txt", "short\n" + std::string(70'000, 'y') + "\nlast\n");
  auto result = read("long.txt", {{"offset", 2u}});
  ASSERT_TRUE(result.ok);
  EXPECT_LE(result.output.size(), kReadOutputLimit + 60);
  EXPECT_TRUE(result.output.starts_with("2\tyyy"));
  EXPECT_TRUE(result.output.ends_with(
      "\n[the rest of line 2 is not shown]\n[3 lines in total; continue with offset 3]"));
  EXPECT_EQ(read("long.txt", {{"offset", 3u}}).output, "3\tlast\n");
}

TEST_F(Runner, ReadFileFailuresAreNotRemembered) {
  // The length is passed because the string would otherwise end before the zero byte that makes
  // the file binary.
  dir.write("bin.dat", std::string("a\0b", 3));
  auto binary = read("bin.dat");
  EXPECT_EQ(binary, (ToolRunResult{"bin.dat is a binary file.", false, {}}));
  auto missing = read("none.txt");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.output.starts_with("Cannot read none.txt: ")) << missing.output;
  // A path marked as read may be replaced, so a failed read must not mark it.
  EXPECT_FALSE(was_file_read(context, project / "bin.dat"));
  EXPECT_FALSE(was_file_read(context, project / "none.txt"));
}

// Work that cannot reach the pool (here, one shut down) fails with its
// reason instead of leaving the call without an answer.
TEST_F(Runner, ListingsAndSearchesThatCannotRunOnThePoolFail) {
  dir.write("a.txt", "hit\n");
  context.pool = std::make_shared<TaskPool>(1);
  context.pool->shutdown();
  struct Case {
    const char* tool;
    nlohmann::json args;
    const char* what;
  };
  for (const Case& c : {Case{"list_dir", {{"path", "."}}, "listing"},
                        Case{"glob", {{"pattern", "*.txt"}}, "listing"},
                        Case{"search", {{"pattern", "hit"}}, "search"}}) {
    // Preparation still succeeds, and the refusal of the pool shows up in run.
    const ToolRunResult r = run(prepare(c.tool, c.args));
    EXPECT_FALSE(r.ok) << c.tool;
    EXPECT_TRUE(r.output.starts_with(std::string("The ") + c.what + " failed: ")) << r.output;
  }
}

TEST_F(Runner, ListDirNamesAtMost500Entries) {
  // Numbers from 1000 to 1500 all have four digits, so their order as text is their order as
  // numbers.
  for (int i = 0; i < 501; ++i) dir.write("big/" + std::to_string(1000 + i), "");
  auto result = list("big");
  ASSERT_TRUE(result.ok);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += std::to_string(1000 + i) + "\n";
  EXPECT_EQ(result.output, expected + "[1 more not shown]");
}

TEST_F(Runner, WriteCreatesFoldersAndRecordsTheChange) {
  auto call = prepare("write_file", {{"path", "new/deep/c.txt"}, {"content", "a\r\nb"}});
  auto result = run(call);
  // nullopt as the old text says that no file existed, which an empty string could not tell apart
  // from an empty file.
  EXPECT_EQ(result, (ToolRunResult{"Created new/deep/c.txt.", true,
                                   session::Change{"new/deep/c.txt", std::nullopt, "a\r\nb"}}));
  EXPECT_EQ(dir.read("new/deep/c.txt"), "a\r\nb");
  EXPECT_TRUE(was_file_read(context, project / "new" / "deep" / "c.txt"));

  // Created counts as read, so it can be replaced at once.
  auto again = run(prepare("write_file", {{"path", "new/deep/c.txt"}, {"content", "z"}}));
  EXPECT_EQ(again, (ToolRunResult{"Updated new/deep/c.txt.", true,
                                  session::Change{"new/deep/c.txt", "a\r\nb", "z"}}));

  // The recorded changes are what undo takes back.
  auto restored = restore_changes(project, {*result.change, *again.change});
  // Both changes are to one path, which is reported once. Undo goes back past the first content to
  // nullopt, so the file is removed.
  EXPECT_EQ(restored.restored, std::vector<std::string>{"new/deep/c.txt"});
  EXPECT_FALSE(fs::exists(project / "new/deep/c.txt"));
}

TEST_F(Runner, WritesPreparedFromTheSameTextConflict) {
  dir.write("a.txt", "base\n");
  remember_read_file(context, project / "a.txt");
  const PreparedCall calls[] = {
      prepare("write_file", {{"path", "a.txt"}, {"content", "first\n"}}),
      prepare("write_file", {{"path", "a.txt"}, {"content", "second\n"}})};
  ToolRunResult results[2];
  {
    // The inner scope joins both threads before results is read, and each thread writes its own
    // element.
    std::vector<std::jthread> helpers;
    for (int i = 0; i < 2; ++i) helpers.emplace_back([&, i] { results[i] = run(calls[i]); });
  }
  // Either call may come first. If both failed, winner would be 1 and the next check would fail.
  const int winner = results[0].ok ? 0 : 1;
  EXPECT_EQ(results[winner].output, "Updated a.txt.");
  EXPECT_EQ(results[1 - winner],
            (ToolRunResult{"a.txt changed on disk since it was read. Read it again.", false, {}}));
  EXPECT_EQ(dir.read("a.txt"), winner == 0 ? "first\n" : "second\n");
}

TEST_F(Runner, FileDeletedOrAppearedSincePreparation) {
  dir.write("a.txt", "base\n");
  remember_read_file(context, project / "a.txt");
  auto replace = prepare("write_file", {{"path", "a.txt"}, {"content", "x"}});
  fs::remove(project / "a.txt");
  EXPECT_EQ(run(replace),
            (ToolRunResult{"a.txt changed on disk since it was read. Read it again.", false, {}}));
  EXPECT_FALSE(fs::exists(project / "a.txt"));

  // No read is needed to prepare a file that does not exist, but one that appears afterwards must
  // keep its text.
  auto create = prepare("write_file", {{"path", "b.txt"}, {"content", "mine"}});
  dir.write("b.txt", "theirs");
  EXPECT_EQ(run(create),
            (ToolRunResult{"b.txt changed on disk since it was read. Read it again.", false, {}}));
  EXPECT_EQ(dir.read("b.txt"), "theirs");
}

// A file that appears where a new one is to be made is never overwritten,
// whether or not it could be read as text, and nothing is recorded for undo.
TEST_F(Runner, ANewFileIsMadeOnlyWhereNothingIs) {
  const std::string binary("bin\0ary", 7);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"binary", [&](const fs::path& p) { dir.write(p.filename().string(), binary); }},
      {"not UTF-8", [&](const fs::path& p) { dir.write(p.filename().string(), "caf\xe9"); }},
      {"over 4 MiB",
       [&](const fs::path& p) {
         dir.write(p.filename().string(), std::string(kTextFileLimit + 1, 'x'));
       }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case gives each one its own path, so nothing planted earlier is in the way.
    const std::string name = std::string("new-") + std::to_string(&c - cases) + ".txt";
    auto call = prepare("write_file", {{"path", name}, {"content", "mine"}});
    c.plant(project / name);
    const auto before = fs::symlink_status(project / name).type();
    // A folder has no text to compare, so for it the type alone is checked.
    const std::string held =
        fs::is_regular_file(fs::symlink_status(project / name)) ? dir.read(name) : "";
    EXPECT_EQ(
        run(call),
        (ToolRunResult{name + " changed on disk since it was read. Read it again.", false, {}}));
    EXPECT_EQ(fs::symlink_status(project / name).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(dir.read(name), held);
    }
  }
}

TEST_F(Runner, WriteFailuresYieldNoChange) {
  // File names are commonly limited to 255 bytes, so 300 passes preparation and fails at the
  // write.
  const std::string long_name(300, 'x');
  auto too_long = prepare("write_file", {{"path", long_name}, {"content", "y"}});
  auto written = run(too_long);
  EXPECT_FALSE(written.ok);
  EXPECT_TRUE(written.output.starts_with("Cannot write " + long_name + ": ")) << written.output;
  EXPECT_EQ(written.change, std::nullopt);
  EXPECT_FALSE(was_file_read(context, project / long_name));

  auto below_file = prepare("write_file", {{"path", "p/q.txt"}, {"content", "y"}});
  // p becomes a file after preparation, so the folder p can no longer be made.
  dir.write("p", "a file");
  auto created = run(below_file);
  EXPECT_FALSE(created.ok);
  EXPECT_TRUE(created.output.starts_with("Cannot create the folder: ")) << created.output;
  EXPECT_EQ(created.change, std::nullopt);
}

}  // namespace
}  // namespace tarnix::tools
