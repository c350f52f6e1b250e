/*
 * Checks the skill tool, which answers with the text of a file from a skill's folder or, when no
 * file is named, with the instructions from SKILL.md followed by a list of the files. Most tests
 * call skill_tool_result directly with a list of skills that the fixture starts and the tests
 * extend. The last two go through run_builtin_tool to check the dispatch, with and without a task
 * pool. Expected path errors are taken from the session functions that produce them.
 */
#include "tools/skill_tool.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/task_pool.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_runner.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

// Opens the list that follows the instructions; a "]" closes it. It appears only when no file is
// named.
constexpr std::string_view kNote = "\n\n[Files of this skill, read them with the file argument: ";

// Skills live under a hidden folder of the project, as the host finds them.
class SkillTool : public ::testing::Test {
 protected:
  // Each file has its part in a case: a nested one, a binary one, a hidden one, and one outside
  // the skill that a parent path could reach.
  SkillTool() {
    project.write(".tarnix/skills/deploy/SKILL.md", "Deploy steps.\n");
    project.write(".tarnix/skills/deploy/notes/check.md", "Check first.\n");
    // The explicit length keeps the zero byte, which is what makes the file binary.
    project.write(".tarnix/skills/deploy/data.bin", std::string("a\0b", 3));
    project.write(".tarnix/skills/deploy/.hidden", "not listed\n");
    project.write(".tarnix/secret.txt", "outside the skill\n");
    skills.push_back({"deploy", "How to deploy", skill_dir("deploy")});
  }

  fs::path skill_dir(const std::string& name) const {
    return project.path() / ".tarnix" / "skills" / platform::text_path(name);
  }

  testing::TempDir project;
  std::vector<session::Skill> skills;
};

TEST_F(SkillTool, Answers) {
  const fs::path folder = session::open_project_folder(skill_dir("deploy").string()).value();
  // The resolver's own refusal for the same folder and path, so the test holds no copy of its
  // wording.
  const std::string outside =
      session::resolve_project_path(folder, "../../secret.txt").error().message;
  struct Case {
    std::string name;
    std::optional<std::string> file;
    SkillToolResult expected;
  };
  // SKILL.md leads the list, and nested files appear with their folder. A hidden file is left out
  // of the list but can still be read by name. Naming SKILL.md gives its text without the list,
  // and skill names are case-sensitive.
  const std::vector<Case> cases = {
      {"deploy",
       std::nullopt,
       {std::string("Deploy steps.\n") + std::string(kNote) + "SKILL.md, data.bin, notes/check.md]",
        true}},
      {"deploy", "notes/check.md", {"Check first.\n", true}},
      {"deploy", "SKILL.md", {"Deploy steps.\n", true}},
      {"deploy", ".hidden", {"not listed\n", true}},
      {"Deploy", std::nullopt, {"There is no skill named 'Deploy'.", false}},
      {"build", "SKILL.md", {"There is no skill named 'build'.", false}},
      {"deploy", "../../secret.txt", {outside, false}},
      {"deploy", "data.bin", {"data.bin is a binary file.", false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skill_tool_result(skills, c.name, c.file), c.expected)
        << c.name << " " << c.file.value_or("(no file)");
  }
}

TEST_F(SkillTool, FailuresOfTheFolderAndTheInstructions) {
  EXPECT_EQ(skill_tool_result({}, "deploy", std::nullopt),
            (SkillToolResult{"There is no skill named 'deploy'.", false}));

  // Points to a folder that was never created, so the skill is found by name and the failure comes
  // from opening its folder.
  const std::vector<session::Skill> gone = {{"gone", "", skill_dir("gone")}};
  const SkillToolResult missing_folder = skill_tool_result(gone, "gone", std::nullopt);
  EXPECT_FALSE(missing_folder.ok);
  EXPECT_EQ(missing_folder.output,
            session::open_project_folder(skill_dir("gone").string()).error().message);

  // The folder opens, but there is no SKILL.md in it. The message must name that file so that the
  // cause is clear.
  project.write(".tarnix/skills/empty/readme.txt", "no instructions\n");
  const std::vector<session::Skill> empty = {{"empty", "", skill_dir("empty")}};
  const SkillToolResult no_instructions = skill_tool_result(empty, "empty", std::nullopt);
  EXPECT_FALSE(no_instructions.ok);
  EXPECT_NE(no_instructions.output.find("SKILL.md"), std::string::npos) << no_instructions.output;
}

TEST_F(SkillTool, FileList) {
  // Only SKILL.md: it is the one path of the note.
  project.write(".tarnix/skills/solo/SKILL.md", "Alone.");
  skills.push_back({"solo", "", skill_dir("solo")});
  EXPECT_EQ(skill_tool_result(skills, "solo", std::nullopt).output,
            "Alone." + std::string(kNote) + "SKILL.md]");

  // Nothing listable: the note is still there, ending in ": ]".
  project.write(".tarnix/skills/unlisted/SKILL.md", "Unlisted.");
  // An ignore file that matches everything empties the list, SKILL.md included, yet the
  // instructions are still read.
  project.write(".tarnix/skills/unlisted/.ignore", "*\n");
  skills.push_back({"unlisted", "", skill_dir("unlisted")});
  EXPECT_EQ(skill_tool_result(skills, "unlisted", std::nullopt),
            (SkillToolResult{"Unlisted." + std::string(kNote) + "]", true}));

  // 80 files: 50 of them, sorted.
  project.write(".tarnix/skills/many/SKILL.md", "Many.");
  // 79 files and SKILL.md make 80, which is more than the list may hold.
  for (int i = 0; i < 79; ++i) {
    project.write(".tarnix/skills/many/f" + std::to_string(i) + ".txt", "x");
  }
  skills.push_back({"many", "", skill_dir("many")});
  const SkillToolResult many = skill_tool_result(skills, "many", std::nullopt);
  ASSERT_TRUE(many.ok);
  const std::string prefix = "Many." + std::string(kNote);
  ASSERT_TRUE(many.output.starts_with(prefix) && many.output.ends_with("]")) << many.output;
  std::vector<std::string> listed;
  std::string_view rest(many.output);
  // Cuts off the instructions with the opening of the note, and the closing "]", leaving just the
  // names.
  rest = rest.substr(prefix.size(), rest.size() - prefix.size() - 1);
  // Splits at ", ". After the last name find() gives npos, which min() turns into the end of the
  // text; at then moves two past it and the loop stops. For "a, b" the commas are taken at 1 and
  // 4, and at goes 0, 3, 6.
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t comma = std::min(rest.find(", ", at), rest.size());
    listed.emplace_back(rest.substr(at, comma - at));
    at = comma + 2;
  }
  EXPECT_EQ(listed.size(), kSkillFileLimit);
  // The order is by bytes, so the capitals of SKILL.md come before the f names, and f10.txt before
  // f2.txt.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(SkillTool, LongTextKeepsItsFirstCharacters) {
  // Two-byte characters, so that a cut by bytes would show.
  std::string long_text;
  for (int i = 0; i < 70'000; ++i) long_text += "\xc3\xa9";
  project.write(".tarnix/skills/long/SKILL.md", long_text);
  skills.push_back({"long", "", skill_dir("long")});
  // The limit counts characters while substr() counts bytes, and each character here takes two,
  // hence the factor.
  const std::string kept = long_text.substr(0, 2 * kSkillTextChars);

  // The cut applies to the instructions alone: the list still follows in full, and nothing marks
  // the cut.
  EXPECT_EQ(skill_tool_result(skills, "long", std::nullopt).output,
            kept + std::string(kNote) + "SKILL.md]");
  EXPECT_EQ(skill_tool_result(skills, "long", "SKILL.md"), (SkillToolResult{kept, true}));
}

// The folder that was listed is the only one read: a link planted after the
// listing, at the skill's folder or above it, is not followed.
TEST_F(SkillTool, ALinkPlantedAfterTheListingIsNotFollowed) {
  testing::TempDir outside;
  outside.write("SKILL.md", "Planted.\n");
  outside.write("id_rsa", "secret\n");
  const std::string changed = "The folder of the skill 'deploy' has changed since it was listed.";
  const fs::path skills_folder = project.path() / ".tarnix" / "skills";

  // The real folder must be moved away first, as the link takes over its path. The skills entry
  // still holds the old path, as it would after a listing.
  fs::rename(skill_dir("deploy"), project.path() / "moved");
  fs::create_directory_symlink(outside.path(), skill_dir("deploy"));
  // Both files exist behind the link, so a tool that followed it would answer with their text and
  // not with the refusal.
  for (const std::optional<std::string>& file :
       {std::optional<std::string>(), std::optional<std::string>("id_rsa")}) {
    EXPECT_EQ(skill_tool_result(skills, "deploy", file), (SkillToolResult{changed, false}));
  }

  // The same folder behind a link on the way is refused as well.
  fs::remove(skill_dir("deploy"));
  // Now the skill's folder is the original one with its original files, and only its parent is a
  // link. Matching content is therefore not enough; the path itself must not have changed.
  fs::rename(skills_folder, project.path() / "real-skills");
  fs::rename(project.path() / "moved", project.path() / "real-skills" / "deploy");
  fs::create_directory_symlink(project.path() / "real-skills", skills_folder);
  EXPECT_EQ(skill_tool_result(skills, "deploy", std::nullopt), (SkillToolResult{changed, false}));
}

// The runner hands these calls to their tools instead of refusing them.
TEST_F(SkillTool, RunnerDispatchesSearchGlobSkillAndWebFetch) {
  const fs::path root = session::open_project_folder(project.path().string()).value();
  project.write("src/main.txt", "hello\n");
  ToolContext context = new_tool_context(root, UseSandbox::No);
  context.skills = skills;
  CancelToken cancel;

  // .tarnix/secret.txt matches the pattern too, but hidden folders are not walked, so only the
  // file under src is found.
  EXPECT_EQ(run_builtin_tool(action::GlobFiles{"**/*.txt", root}, context, cancel),
            (ToolRunResult{"src/main.txt", true, {}}));
  const action::SearchFiles search{"hel+o", root, std::nullopt, false};
  EXPECT_EQ(run_builtin_tool(search, context, cancel),
            (ToolRunResult{"src/main.txt:1: hello", true, {}}));
  // The same search with a pool of one worker must give the same answer as without a pool.
  context.pool = std::make_shared<TaskPool>(1);
  EXPECT_EQ(run_builtin_tool(search, context, cancel),
            (ToolRunResult{"src/main.txt:1: hello", true, {}}));
  context.pool = nullptr;
  EXPECT_EQ(run_builtin_tool(action::ReadSkill{"deploy", "notes/check.md"}, context, cancel),
            (ToolRunResult{"Check first.\n", true, {}}));
  // The false says that the address was not marked as local when the call was prepared. The fetch
  // checks again and refuses, so no server is needed on that port.
  EXPECT_EQ(run_builtin_tool(action::WebFetch{"http://127.0.0.1:9/", false}, context, cancel),
            (ToolRunResult{
                "127.0.0.1 points to this computer or the local network, so it was not fetched.",
                false,
                {}}));
}

// A search whose blocking task never runs is a failed call, not a lost one.
TEST_F(SkillTool, RunnerReportsASearchThatCouldNotRun) {
  const fs::path root = session::open_project_folder(project.path().string()).value();
  ToolContext context = new_tool_context(root, UseSandbox::No);
  CancelToken cancel;
  context.pool = std::make_shared<TaskPool>(1);
  // Shut down before the call, so that the pool cannot run the search. The runner has to turn this
  // into an answer for the model.
  context.pool->shutdown();
  const ToolRunResult result =
      run_builtin_tool(action::SearchFiles{"x", root, std::nullopt, false}, context, cancel);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.output.starts_with("The search failed: ")) << result.output;
}

}  // namespace
}  // namespace tarnix::tools
