// The git view's commands against the real git, in repositories the tests
// make, isolated from the machine's own git configuration.

#include "app/git_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "git/runner.hpp"
#include "support/app/test_transport.hpp"
#include "support/isolated_git.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {

// Checks git status parsing and worktree name cleaning against tables of literal cases, then
// drives the git commands through a TestTransport over a real repository. The fixture's git and
// write helpers build the repository state directly. Its call and reply helpers then send a
// command with the project path added, so the answer can be compared with what git itself holds. A
// test that needs a repository calls init first, because the fixture only creates an empty project
// folder. The printer here lets gtest show a file entry as its state and path when a comparison
// fails.
void PrintTo(const GitFile& f, std::ostream* os) {
  *os << "{" << f.state << " " << f.path << "}";
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// The state is the two status columns with blanks trimmed, so " M a.txt" gives "M", and the path
// is everything from the fourth byte, so "c d.txt" keeps its space.
TEST(ParseGitStatus, ReadsTheBranchLineAndTheFileLines) {
  struct Case {
    const char* output;
    std::string branch;
    std::vector<GitFile> files;
  };
  // The branch loses its upstream part from the three dots on. The "No commits yet on " prefix is
  // removed as often as it occurs, which is why the second case ends as "x". Carriage returns at
  // line ends go too.
  const Case cases[] = {
      {"## main...origin/main [ahead 1, behind 2]\n M a.txt\nMM b.txt\n?? c d.txt\n",
       "main",
       {{"M", "a.txt"}, {"MM", "b.txt"}, {"??", "c d.txt"}}},
      {"## No commits yet on No commits yet on x\nA  new.txt\n", "x", {{"A", "new.txt"}}},
      {"## HEAD (no branch)\r\n D gone.txt\r\n", "HEAD (no branch)", {{"D", "gone.txt"}}},
      // Quote marks go at the ends only; git's escapes inside stay.
      {"?? \"a\\\"b.txt\"\n", "", {{"??", "a\\\"b.txt"}}},
      // Empty, too short and exactly-three-byte lines are skipped.
      {"\n?\n?? \n M x\n", "", {{"M", "x"}}},
  };
  for (const Case& c : cases) {
    const GitStatus status = parse_git_status(c.output);
    // The result counts as a repository even when the output has no branch line, as in the last
    // two cases.
    EXPECT_TRUE(status.repo);
    EXPECT_EQ(status.branch, c.branch) << c.output;
    EXPECT_EQ(status.files, c.files) << c.output;
  }
}

// Letters are lowered, each character that is not kept becomes one dash, and dashes at the ends
// are trimmed. Runs of dashes are not joined, so "a  b" keeps two. Replacement goes by character
// and not by byte: the two-byte "ï" gives a single dash in "n-code_2". The length is cut to 40,
// and trimming follows the cut: 39 letters plus "!" become 39 letters and a dash, and the dash
// then goes.
TEST(WorktreeSlug, CleansTheName) {
  const std::pair<std::string, std::string> cases[] = {
      {"  My Fix!  ", "my-fix"},
      {"a  b", "a--b"},
      {"Ünïcode_2", "n-code_2"},
      {"!!!", ""},
      {std::string(45, 'x'), std::string(40, 'x')},
      // The cut comes before the cleaning.
      {std::string(39, 'a') + "!b", std::string(39, 'a')},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(worktree_slug(name), slug) << name;
}

class GitCommandsTest : public ::testing::Test {
 protected:
  GitCommandsTest() { fs::create_directories(project); }

  // A failing git command is reported but does not stop the test; the caller then gets an empty
  // string. Output is returned as git printed it, so comparisons must include the final newline.
  std::string git(const fs::path& folder, const git::Arguments& arguments) {
    auto out = git::run_git(folder, arguments);
    EXPECT_TRUE(out) << arguments.front() << ": " << out.error().message;
    return out.value_or("");
  }
  // The branch name is fixed because tests compare it with "main", whatever default the installed
  // git would choose.
  void init(const fs::path& folder) { git(folder, {"init", "-q", "-b", "main"}); }
  // Binary mode writes the bytes unchanged, which the encoding and NUL byte cases rely on. Parent
  // folders are made first, so "sub/staged.txt" works in an empty project.
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories((project / relative).parent_path());
    std::ofstream(project / relative, std::ios::binary) << content;
  }
  void commit_all() {
    git(project, {"add", "-A"});
    git(project, {"commit", "-q", "-m", "change"});
  }

  // A caller passing {} hands over a null JSON value, which the assignment by key turns into an
  // object. The project path is therefore present in every request sent from here.
  Outcome call(std::string_view command, json args) {
    args["project"] = project.string();
    return transport.call(command, args.dump());
  }
  // For commands expected to succeed. A refusal is recorded as a failure, but its text is still
  // parsed and returned, so the test goes on.
  json reply(std::string_view command, json args) {
    Outcome o = call(command, std::move(args));
    EXPECT_TRUE(o.ok) << o.value.text;
    return json::parse(o.value.text);
  }
  static Outcome rejected(std::string_view text) { return {false, JsonText::string(text)}; }

  // Declared before the transport, so it is set up before the app exists and torn down after the
  // app is gone.
  tarnix::testing::IsolatedGit git_;
  TempDir data;
  TempDir place;
  // Only the parent is resolved, because canonical needs an existing path and "app" is created
  // later, in the constructor body. It must stay below place, which it reads. The name "app" also
  // shows up as the prefix of worktree folders.
  const fs::path project = fs::canonical(place.path()) / "app";
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
};

TEST_F(GitCommandsTest, StatusOutsideARepositoryAndWithoutCommits) {
  // A folder without a repository is a normal answer with repo false, not an error.
  EXPECT_EQ(call("git_status", {}).value.text,
            R"({"status":{"branch":"","files":[],"repo":false},"worktrees":[]})");

  init(project);
  write("new.txt", "x\n");
  write("sub/staged.txt", "y\n");
  // Only one of the two files is staged, so both states appear. The staged file comes first
  // although "new.txt" sorts before "sub/staged.txt", since git lists untracked files last.
  git(project, {"add", "sub/staged.txt"});
  EXPECT_EQ(call("git_status", {}).value.text,
            R"({"status":{"branch":"main","files":[{"path":"sub/staged.txt","state":"A"},)"
            R"({"path":"new.txt","state":"??"}],"repo":true},"worktrees":[]})");
}

TEST_F(GitCommandsTest, StatusWithUpstreamRenameAndUnusualNames) {
  const fs::path bare = place.path() / "origin.git";
  git(place.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  init(project);
  write("old.txt", "x\n");
  commit_all();
  git(project, {"remote", "add", "origin", bare.string()});
  // Setting the upstream with -u and committing once more makes git print the tracking part after
  // the branch name, which the answer must leave out.
  git(project, {"push", "-q", "-u", "origin", "main"});
  write("more.txt", "x\n");
  commit_all();  // one ahead

  // git mv stages a rename, yet the answer is expected to hold a separate deletion and addition,
  // so no entry has to carry two paths.
  git(project, {"mv", "old.txt", "new.txt"});
  // The three names cover three treatments: a quote mark keeps git's backslash, valid UTF-8 passes
  // through unescaped, and the lone byte FF becomes the replacement character EF BF BD, so the
  // answer stays valid JSON text.
  write("quote\"d.txt", "");
  write("caf\xC3\xA9.txt", "");
  write("bad\xFF.txt", "");
  json status = reply("git_status", {})["status"];
  EXPECT_EQ(status["branch"], "main");
  // Collected into a set because the order of the entries is not what this test is about.
  std::set<std::pair<std::string, std::string>> files;
  for (const json& f : status["files"]) files.emplace(f["state"], f["path"]);
  EXPECT_EQ(files, (std::set<std::pair<std::string, std::string>>{{"D", "old.txt"},
                                                                  {"A", "new.txt"},
                                                                  {"??", "quote\\\"d.txt"},
                                                                  {"??", "caf\xC3\xA9.txt"},
                                                                  {"??", "bad\xEF\xBF\xBD.txt"}}));
}

TEST_F(GitCommandsTest, StatusListsAtMostFiveHundredFiles) {
  init(project);
  // Three-digit padding makes name order equal number order, so the kept files must be f000 to
  // f499 and the last 20 are dropped.
  for (int i = 0; i < 520; ++i) write(fmt::format("f{:03}.txt", i), "");
  json files = reply("git_status", {})["status"]["files"];
  // Fatal on a mismatch, because index 499 is read below.
  ASSERT_EQ(files.size(), kGitStatusFileLimit);
  EXPECT_EQ(files[0]["path"], "f000.txt");
  EXPECT_EQ(files[499]["path"], "f499.txt");
}

TEST_F(GitCommandsTest, DiffsOfTrackedUntrackedAndBinaryFiles) {
  init(project);
  write("staged.txt", "one\n");
  git(project, {"add", "staged.txt"});
  // No commit yet: the staged content against nothing.
  EXPECT_NE(reply("git_diff", {{"path", "staged.txt"}}).get<std::string>().find("+one\n"),
            std::string::npos);

  // The length is given because the literal starts with a NUL byte; without it the string would be
  // empty and the file would not be binary.
  write("bin.dat", std::string("\0\1\2", 3));
  commit_all();
  EXPECT_EQ(reply("git_diff", {{"path", "staged.txt"}}), "");
  write("staged.txt", "two\n");
  const std::string changed = reply("git_diff", {{"path", "staged.txt"}});
  EXPECT_NE(changed.find("-one\n+two\n"), std::string::npos) << changed;
  write("bin.dat", std::string("\0\3", 2));
  EXPECT_NE(reply("git_diff", {{"path", "bin.dat"}}).get<std::string>().find("Binary files"),
            std::string::npos);

  write("untracked.txt", "a\nb\n");
  // An untracked file is shown as wholly new: the hunk header goes from 0 lines to 2, one for each
  // line written.
  EXPECT_EQ(reply("git_diff", {{"path", "untracked.txt"}}),
            "--- untracked.txt\n+++ untracked.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n");
  // The byte E9 followed by a newline is not valid UTF-8, so the file is refused as text. A
  // missing file gets the same answer.
  write("latin1.txt", "caf\xE9\n");
  EXPECT_EQ(call("git_diff", {{"path", "latin1.txt"}}), rejected("This file is not text."));
  EXPECT_EQ(call("git_diff", {{"path", "missing.txt"}}), rejected("This file is not text."));
  Outcome outside = call("git_diff", {{"path", "../elsewhere.txt"}});
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.value.text.find("is outside the project folder"), std::string::npos);
}

TEST_F(GitCommandsTest, ALongDiffKeepsItsEnd) {
  init(project);
  // Committed empty, so that every line written later shows up as an added line.
  write("big.txt", "");
  commit_all();
  std::string lines;
  // Each line takes 15 bytes in the diff, counting the plus sign and two bytes for "é", so 8000
  // lines give 120,000 bytes. That total has to stay above kGitDiffByteLimit for anything to be
  // cut.
  for (int i = 0; i < 8000; ++i) lines += fmt::format("line {:05} é\n", i);
  write("big.txt", lines);
  const std::string diff = reply("git_diff", {{"path", "big.txt"}});
  ASSERT_TRUE(diff.starts_with("[earlier output removed]\n"));
  const std::string kept = diff.substr(std::string_view("[earlier output removed]\n").size());
  EXPECT_LE(kept.size(), kGitDiffByteLimit);
  // The cut may fall inside a character and then moves forward to the next whole one. A UTF-8
  // character has at most 4 bytes, so at most 3 more are lost.
  EXPECT_GT(kept.size(), kGitDiffByteLimit - 4);
  EXPECT_TRUE(is_valid_utf8(kept));
  EXPECT_TRUE(kept.ends_with("+line 07999 é\n"));
}

TEST_F(GitCommandsTest, CommitsEveryChangeWithTheTrimmedMessage) {
  init(project);
  write("a.txt", "x\n");
  EXPECT_EQ(call("git_commit", {{"message", " \n\t "}}), rejected("Write a commit message first."));
  // HEAD cannot be resolved before the first commit, so this failure shows that the refused
  // message created none.
  EXPECT_FALSE(git::run_git(project, {"rev-parse", "-q", "--verify", "HEAD"}));

  const json output = reply("git_commit", {{"message", "  First change \n"}});
  EXPECT_NE(output.get<std::string>().find("First change"), std::string::npos);
  EXPECT_EQ(git(project, {"log", "-1", "--format=%s"}), "First change\n");
  // The file was never staged by the test, so an empty status shows that the command added it
  // itself.
  EXPECT_EQ(git(project, {"status", "--porcelain"}), "");

  Outcome nothing = call("git_commit", {{"message", "again"}});
  EXPECT_FALSE(nothing.ok);
  EXPECT_NE(nothing.value.text.find("nothing to commit"), std::string::npos) << nothing.value.text;
}

TEST_F(GitCommandsTest, WorktreesAreAddedAndRemovedOnlyWhenOurs) {
  init(project);
  write("a.txt", "x\n");
  // The new worktrees need a commit to start from.
  commit_all();

  const json folder = reply("worktree_add", {{"name", "  My Fix! "}});
  // The folder joins the project folder's name and the cleaned name, under the app's data folder;
  // the branch gets the prefix "tarnix/" instead.
  const fs::path made = data.path() / "worktrees" / "app-my-fix";
  EXPECT_EQ(folder, made.string());
  EXPECT_EQ(git(made, {"branch", "--show-current"}), "tarnix/my-fix\n");
  // "my fix" and "  My Fix! " both clean to "my-fix", so the clash is found on the cleaned name.
  // "?!" below cleans to nothing.
  EXPECT_EQ(call("worktree_add", {{"name", "my fix"}}),
            rejected("A worktree with this name already exists."));
  EXPECT_EQ(call("worktree_add", {{"name", "?!"}}), rejected("Give the worktree a name."));

  // Made by git directly, outside the app's folder: it must be listed with ours false and refused
  // for removal.
  const fs::path foreign = place.path() / "foreign";
  git(project, {"worktree", "add", "-q", "-b", "other", foreign.string()});
  // git lists linked worktrees in the order it finds them.
  const json status = reply("git_status", {});
  std::set<std::string> listed;
  for (const json& w : status["worktrees"]) listed.insert(w.dump());
  EXPECT_EQ(listed,
            (std::set<std::string>{
                json{{"branch", "tarnix/my-fix"}, {"ours", true}, {"path", made.string()}}.dump(),
                json{{"branch", "other"}, {"ours", false}, {"path", foreign.string()}}.dump()}));

  // The last two spellings name the app's own worktree, with a trailing slash and with a "." step.
  // They are refused too, so a caller must send the path exactly as git_status lists it.
  for (const std::string& path : {project.string(), foreign.string(), made.string() + "/",
                                  (made.parent_path() / "." / made.filename()).string()}) {
    EXPECT_EQ(call("worktree_remove", {{"path", path}}),
              rejected("Only worktrees made by Tarnix can be removed here."))
        << path;
  }
  // git keeps a worktree that holds changes.
  std::ofstream(made / "a.txt") << "changed\n";
  EXPECT_FALSE(call("worktree_remove", {{"path", made.string()}}).ok);
  // Deleting the file and checking it out again brings the worktree back to its committed state,
  // so that git agrees to remove it.
  fs::remove(made / "a.txt");
  git(made, {"checkout", "--", "a.txt"});
  EXPECT_EQ(call("worktree_remove", {{"path", made.string()}}), (Outcome{true, JsonText::null()}));
  EXPECT_FALSE(fs::exists(made));
  // Removal takes the folder but keeps the branch and its commits. The two leading spaces are
  // git's mark for a branch that is checked out nowhere.
  EXPECT_EQ(git(project, {"branch", "--list", "tarnix/my-fix"}), "  tarnix/my-fix\n");
}

}  // namespace
}  // namespace tarnix::app
