#include "tools/builtin_runner.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_tools.hpp"
#include "tools/text_files.hpp"
#include "tools/undo.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

class Runner : public ::testing::Test {
 protected:
  Runner()
      : project(session::open_project_folder(dir.path().string()).value()),
        context(new_tool_context(project, UseSandbox::No)) {}

  PreparedCall prepare(std::string_view name, const nlohmann::json& args) {
    auto prepared = prepare_tool_call(context, name, args);
    EXPECT_TRUE(prepared.has_value())
        << name << " " << args.dump() << ": " << (prepared ? "" : prepared.error().message);
    return prepared.value_or(PreparedCall{});
  }

  ToolRunResult run(const PreparedCall& call) {
    return run_builtin_tool(call.action, context, cancel);
  }

  ToolRunResult read(const std::string& path, nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = path;
    return run(prepare("read_file", extra));
  }

  ToolRunResult list(const std::string& path) { return run(prepare("list_dir", {{"path", path}})); }

  testing::TempDir dir;
  testing::TempDir outside;
  fs::path project;
  ToolContext context;
  CancelToken cancel;
};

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
  EXPECT_EQ(read("many.txt").output,
            numbered(1, 2000) + "[3000 lines in total; continue with offset 2001]");
  EXPECT_EQ(read("many.txt", {{"offset", 2999u}}).output, numbered(2999, 3000));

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
  const std::size_t note = result.output.rfind('[');
  EXPECT_LE(note, kReadOutputLimit);
  const std::string shown = result.output.substr(0, note);
  const int lines = static_cast<int>(std::count(shown.begin(), shown.end(), '\n'));
  EXPECT_GT(kReadOutputLimit - shown.size(), 0u);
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
  dir.write("bin.dat", std::string("a\0b", 3));
  auto binary = read("bin.dat");
  EXPECT_EQ(binary, (ToolRunResult{"bin.dat is a binary file.", false, {}}));
  auto missing = read("none.txt");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.output.starts_with("Cannot read none.txt: ")) << missing.output;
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
    const ToolRunResult r = run(prepare(c.tool, c.args));
    EXPECT_FALSE(r.ok) << c.tool;
    EXPECT_TRUE(r.output.starts_with(std::string("The ") + c.what + " failed: ")) << r.output;
  }
}

TEST_F(Runner, ListDirSortsFoldersFirstWithoutCase) {
  dir.write("d/b.txt", "");
  dir.write("d/A.md", "");
  fs::create_directory(project / "d/src");
  fs::create_directory(project / "d/Lib");
  fs::create_directory_symlink(project / "d/src", project / "d/link");
  EXPECT_EQ(list("d"), (ToolRunResult{"Lib/\nsrc/\nA.md\nb.txt\nlink", true, {}}));

  fs::create_directory(project / "empty");
  EXPECT_EQ(list("empty"), (ToolRunResult{"(empty folder)", true, {}}));

  auto missing = list("nowhere");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.output.starts_with("Cannot list the folder: ")) << missing.output;
}

TEST_F(Runner, ListDirNamesAtMost500Entries) {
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
  EXPECT_EQ(result, (ToolRunResult{"Created new/deep/c.txt.", true,
                                   session::Change{"new/deep/c.txt", std::nullopt, "a\r\nb"}}));
  EXPECT_EQ(dir.read("new/deep/c.txt"), "a\r\nb");
  EXPECT_TRUE(was_file_read(context, project / "new/deep/c.txt"));

  // Created counts as read, so it can be replaced at once.
  auto again = run(prepare("write_file", {{"path", "new/deep/c.txt"}, {"content", "z"}}));
  EXPECT_EQ(again, (ToolRunResult{"Updated new/deep/c.txt.", true,
                                  session::Change{"new/deep/c.txt", "a\r\nb", "z"}}));

  // The recorded changes are what undo takes back.
  auto restored = restore_changes(project, {*result.change, *again.change});
  EXPECT_EQ(restored.restored, std::vector<std::string>{"new/deep/c.txt"});
  EXPECT_FALSE(fs::exists(project / "new/deep/c.txt"));
}

TEST_F(Runner, ReadThenWriteAndEditKeepTheFileMode) {
  dir.write("run.sh", "echo one\r\necho two\r\n");
  fs::permissions(project / "run.sh", fs::perms::owner_all);
  EXPECT_FALSE(prepare_tool_call(context, "write_file", {{"path", "run.sh"}, {"content", "x"}}));
  ASSERT_TRUE(read("run.sh").ok);
  auto edited = run(prepare(
      "edit_file", {{"path", "run.sh"}, {"old_string", "echo two\n"}, {"new_string", "echo 2\n"}}));
  EXPECT_EQ(edited, (ToolRunResult{"Updated run.sh.", true,
                                   session::Change{"run.sh", "echo one\r\necho two\r\n",
                                                   "echo one\r\necho 2\r\n"}}));
  EXPECT_EQ(dir.read("run.sh"), "echo one\r\necho 2\r\n");
  EXPECT_EQ(testing::file_mode(project / "run.sh"), 0700u);
}

TEST_F(Runner, WritesPreparedFromTheSameTextConflict) {
  dir.write("a.txt", "base\n");
  remember_read_file(context, project / "a.txt");
  const PreparedCall calls[] = {
      prepare("write_file", {{"path", "a.txt"}, {"content", "first\n"}}),
      prepare("write_file", {{"path", "a.txt"}, {"content", "second\n"}})};
  ToolRunResult results[2];
  {
    std::vector<std::jthread> helpers;
    for (int i = 0; i < 2; ++i) helpers.emplace_back([&, i] { results[i] = run(calls[i]); });
  }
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
    const std::string name = std::string("new-") + std::to_string(&c - cases) + ".txt";
    auto call = prepare("write_file", {{"path", name}, {"content", "mine"}});
    c.plant(project / name);
    const auto before = fs::symlink_status(project / name).type();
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

TEST_F(Runner, WriteThroughALinkChangedSincePreparation) {
  dir.write("d1/f.txt", "one");
  fs::create_directory(project / "d2");
  remember_read_file(context, project / "d1/f.txt");
  auto call = prepare("write_file", {{"path", "d1/f.txt"}, {"content", "two"}});
  fs::rename(project / "d1", project / "d3");
  fs::create_directory_symlink(project / "d2", project / "d1");
  EXPECT_EQ(run(call), (ToolRunResult{"d1/f.txt changed on disk. Try again.", false, {}}));

  fs::remove(project / "d1");
  fs::create_directory_symlink(outside.path(), project / "d1");
  EXPECT_EQ(run(call), (ToolRunResult{"d1/f.txt changed on disk. Try again.", false, {}}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(dir.read("d3/f.txt"), "one");
}

TEST_F(Runner, WriteFailuresYieldNoChange) {
  const std::string long_name(300, 'x');
  auto too_long = prepare("write_file", {{"path", long_name}, {"content", "y"}});
  auto written = run(too_long);
  EXPECT_FALSE(written.ok);
  EXPECT_TRUE(written.output.starts_with("Cannot write " + long_name + ": ")) << written.output;
  EXPECT_EQ(written.change, std::nullopt);
  EXPECT_FALSE(was_file_read(context, project / long_name));

  auto below_file = prepare("write_file", {{"path", "p/q.txt"}, {"content", "y"}});
  dir.write("p", "a file");
  auto created = run(below_file);
  EXPECT_FALSE(created.ok);
  EXPECT_TRUE(created.output.starts_with("Cannot create the folder: ")) << created.output;
  EXPECT_EQ(created.change, std::nullopt);
}

// A hostile turn writes a file, then gives it the git configuration's own
// text, and swaps its folder for a link to .git: the undo must not write the
// first text into the git configuration.
TEST_F(Runner, UndoNeverWritesThroughAFolderSwappedForALink) {
  const std::string config = "[core]\n\tbare = false\n";
  dir.write(".git/config", config);
  auto planted = run(
      prepare("write_file", {{"path", "sub/config"}, {"content", "[core]\n\tfsmonitor = x\n"}}));
  ASSERT_TRUE(planted.ok) << planted.output;
  auto copied = run(prepare("write_file", {{"path", "sub/config"}, {"content", config}}));
  ASSERT_TRUE(copied.ok) << copied.output;
  fs::rename(project / "sub", project / "old");
  fs::create_directory_symlink(project / ".git", project / "sub");

  const RestoreResult undone = restore_changes(project, {*planted.change, *copied.change});
  EXPECT_EQ(undone.restored, std::vector<std::string>{});
  EXPECT_EQ(undone.skipped, std::vector<std::string>{
                                "sub/config (refused: the path now leads to a protected file)"});
  EXPECT_EQ(dir.read(".git/config"), config);
  EXPECT_EQ(dir.read("old/config"), config);
}

// An existing file is emptied and rewritten, never replaced: a hard link
// sees the new text, and the owner, the mode and the extended attributes
// stay. The undo restore writes it the same way.
TEST_F(Runner, WriteAndUndoRewriteTheFileInPlace) {
  dir.write("a.txt", "old\n");
  fs::create_hard_link(project / "a.txt", project / "hard.txt");
  ::chmod((project / "a.txt").c_str(), 0640);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((project / "a.txt").c_str(), 65534, 65534), 0);
  }
  const bool xattrs = ::setxattr((project / "a.txt").c_str(), "user.tag", "v", 1, 0) == 0;
  struct stat before;
  ::stat((project / "a.txt").c_str(), &before);

  remember_read_file(context, project / "a.txt");
  auto written = run(prepare("write_file", {{"path", "a.txt"}, {"content", "new\n"}}));
  ASSERT_TRUE(written.ok) << written.output;
  auto check = [&](const std::string& text) {
    struct stat now;
    ::stat((project / "a.txt").c_str(), &now);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_nlink, 2u);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(dir.read("hard.txt"), text);
    char value[4] = {};
    if (xattrs) {
      EXPECT_EQ(::getxattr((project / "a.txt").c_str(), "user.tag", value, 4), 1);
    }
  };
  check("new\n");
  EXPECT_EQ(restore_changes(project, {*written.change}).restored,
            std::vector<std::string>{"a.txt"});
  check("old\n");
}

// A file its owner may not write stays as it is, with the system's reason.
// As root every file is writable, so the call runs as an unused user.
TEST_F(Runner, ReadOnlyFileIsNotUpdated) {
  dir.write("ro.txt", "keep\n");
  ::chmod((project / "ro.txt").c_str(), 0444);
  ::chmod(project.c_str(), 0777);
  remember_read_file(context, project / "ro.txt");
  auto call = prepare("write_file", {{"path", "ro.txt"}, {"content", "changed\n"}});
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const ToolRunResult r = run(call);
    ::_exit(!r.ok && r.output == "Cannot write ro.txt: Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir.read("ro.txt"), "keep\n");
}

}  // namespace
}  // namespace tarnix::tools
