/*
 * Follows a skill from the text of its SKILL.md to the sorted list, with real files in a temporary
 * folder wherever files are needed. parse_front_matter gets plain strings, read_small_file is held
 * to its size and encoding limits, and read_skill is checked for the name, description and folder
 * that come out. The two listing functions are then tried for order, a cap on entries, and links.
 * Only list_project_skills is expected to refuse links that lead outside.
 */
#include "extensions/skills.hpp"

#include <gtest/gtest.h>

#include "extensions/small_file.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::extensions::FrontMatter;
using tarnix::extensions::list_project_skills;
using tarnix::extensions::list_skills;
using tarnix::extensions::parse_front_matter;
using tarnix::extensions::read_skill;
using tarnix::extensions::read_small_file;
using tarnix::extensions::Skill;
using tarnix::testing::TempDir;

namespace {

std::vector<std::string> names(const std::vector<Skill>& skills) {
  std::vector<std::string> out;
  for (const auto& s : skills) out.push_back(s.name);
  return out;
}

}  // namespace

TEST(FrontMatter, Cases) {
  using O = std::optional<std::string>;
  // An unset optional expects the key to be missing; an empty string expects it present without a
  // value. The row with a bare "name:" therefore wants two empty strings, not two unset ones.
  struct Row {
    std::string text;
    O name, description;
  };
  const Row rows[] = {
      {"no front matter\nname: x", {}, {}},
      {"", {}, {}},
      {"---", {}, {}},
      {"---\nname: \"Charts\"\ndescription: 'Draws charts'\n---\n", "Charts", "Draws charts"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  ---  \r\nname: a\r\ndescription:  b c \r\n---\r\n", "a", "b c"},
      // Unterminated: read to the end of the text.
      {"---\nname: open\ndescription: to the end", "open", "to the end"},
      // Lines after the closing line are not front matter.
      {"---\nname: a\n  ---  \ndescription: later\n", "a", {}},
      // Unknown keys, lines without a colon, keys in other cases are ignored.
      {"---\ntitle: t\njust text\nName: N\n name : spaced \n---", "spaced", {}},
      // Split at the first colon; later values of a key win.
      {"---\nname: a\ndescription: x: y\nname: b\n", "b", "x: y"},
      // Quotes go from both ends, however many; inner ones stay.
      {"---\nname: '\"mixed\"'\ndescription: \"it's \"\"\n", "mixed", "it's "},
      {"---\nname:\ndescription: \"\"\n", "", ""},
      // The opening line must be the first line.
      {"\n---\nname: a\n---", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_front_matter(row.text), (FrontMatter{row.name, row.description}));
  }
}

// The limit is exclusive: 999,999 bytes are returned in full and 1,000,000 give nothing. Command
// files have a different bound, as their own test loads exactly 1,000,000 bytes.
TEST(SmallFile, Limits) {
  TempDir tmp;
  EXPECT_EQ(read_small_file(tmp.write("a", std::string(999'999, 'a')))->size(), 999'999u);
  EXPECT_EQ(read_small_file(tmp.write("b", std::string(1'000'000, 'a'))), std::nullopt);
  EXPECT_EQ(read_small_file(tmp.write("c", "\xED\xA0\x80")), std::nullopt);  // a surrogate
  // A folder gives the same empty result as a missing path.
  EXPECT_EQ(read_small_file(tmp.path()), std::nullopt);
  EXPECT_EQ(read_small_file(tmp.path() / "missing"), std::nullopt);
  fs::create_symlink(tmp.path() / "a", tmp.path() / "link");
  EXPECT_TRUE(read_small_file(tmp.path() / "link"));
}

TEST(Skills, NameAndDescription) {
  TempDir tmp;
  const fs::path charts =
      tmp.write("skills/charts/SKILL.md", "# Charts\nNo front matter.").parent_path();
  // Without front matter the folder supplies the name and the description stays empty; the heading
  // in the body is used for neither.
  EXPECT_EQ(read_skill(charts), (Skill{"charts", "", charts}));

  const fs::path named =
      tmp.write("skills/x/SKILL.md", "---\nname: \"Review Code\"\ndescription: 'Reviews'\n---\n")
          .parent_path();
  EXPECT_EQ(read_skill(named), (Skill{"Review Code", "Reviews", named}));

  // An empty name falls back to the folder's name.
  const fs::path empty = tmp.write("skills/Fallback/SKILL.md", "---\nname: ''\n---").parent_path();
  EXPECT_EQ(read_skill(empty)->name, "Fallback");

  // Cuts count characters and keep whole ones.
  std::string long_name, long_description;
  // 70 signs make 210 bytes and the 310 below make 1,240, so both texts exceed their limits of 60
  // and 300 characters.
  for (int i = 0; i < 70; ++i) long_name += "\xE2\x82\xAC";              // euro sign, 3 bytes
  for (int i = 0; i < 310; ++i) long_description += "\xF0\x9F\x98\x80";  // 4 bytes
  const fs::path cut = tmp.write("skills/cut/SKILL.md",
                                 "---\nname: " + long_name + "\ndescription: " + long_description)
                           .parent_path();
  auto skill = read_skill(cut);
  ASSERT_TRUE(skill);
  // 60 characters of 3 bytes are 180 bytes; a cut that counted bytes would stop after 20 signs.
  // The description likewise keeps 1,200 bytes.
  EXPECT_EQ(skill->name, long_name.substr(0, 60 * 3));
  EXPECT_EQ(skill->description, long_description.substr(0, 300 * 4));

  // No readable SKILL.md: no skill. A plain file entry or one with skill.md is none.
  tmp.write("skills/lower/skill.md", "x");
  // The byte 0xFF never occurs in UTF-8, so this file has the right name but its text is refused.
  tmp.write("skills/bad/SKILL.md", "\xFF");
  tmp.write("skills/file.txt", "x");
  for (const char* entry : {"lower", "bad", "file.txt", "missing"}) {
    EXPECT_EQ(read_skill(tmp.path() / "skills" / tarnix::platform::text_path(entry)), std::nullopt)
        << entry;
  }
}

TEST(Skills, ListIsSortedByNameAndKeepsEqualNames) {
  TempDir tmp;
  // An empty SKILL.md is enough for a skill, which then takes its folder's name.
  tmp.write("skills/b/SKILL.md", "");
  tmp.write("skills/a/SKILL.md", "---\nname: zed\n---");
  tmp.write("skills/Z/SKILL.md", "");
  tmp.write("skills/one/SKILL.md", "---\nname: same\ndescription: 1\n---");
  tmp.write("skills/two/SKILL.md", "---\nname: same\ndescription: 2\n---");
  tmp.write("skills/none/other.md", "");
  tmp.write("elsewhere/linked/SKILL.md", "---\ndescription: via link\n---");
  fs::create_directory_symlink(tmp.path() / "elsewhere/linked", tmp.path() / "skills/linked");

  auto skills = list_skills(tmp.path() / "skills");
  // Byte order puts Z (0x5A) before b (0x62), and folder a comes last because its skill is called
  // zed. Both skills called same stay; which of them comes first is not checked.
  EXPECT_EQ(names(skills), (std::vector<std::string>{"Z", "b", "linked", "same", "same", "zed"}));
  EXPECT_EQ(skills[2].description, "via link");  // links are followed outside a project
  // The folder found is kept, so a link changed later leads the skill tool nowhere else.
  EXPECT_EQ(skills[2].dir, fs::canonical(tmp.path() / "elsewhere/linked"));
  EXPECT_TRUE(list_skills(tmp.path() / "missing").empty());
}

TEST(Skills, AtMostTheFirstHundredEntries) {
  TempDir tmp;
  // Every folder holds a valid skill, so only the cap can bring 120 down to 100. Just the count is
  // checked, because the order of a folder listing is unspecified.
  for (int i = 0; i < 120; ++i) tmp.write("skills/s" + std::to_string(i) + "/SKILL.md", "");
  EXPECT_EQ(list_skills(tmp.path() / "skills").size(), 100u);
}

TEST(Skills, ProjectSkillsStayInsideTheProject) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "proj");
  const fs::path project =
      tarnix::session::open_project_folder((tmp.path() / "proj").string()).value();
  EXPECT_TRUE(list_project_skills(project).empty());

  tmp.write("proj/.tarnix/skills/review/SKILL.md", "---\ndescription: project\n---");
  tmp.write("proj/docs/inner/SKILL.md", "");
  tmp.write("outside/stolen/SKILL.md", "");
  tmp.write("outside/SKILL.md", "");
  // The target holds a readable SKILL.md, so only its place outside the project can keep it off
  // the list. The next link ends inside the project and is listed.
  fs::create_directory_symlink(tmp.path() / "outside/stolen", project / ".tarnix/skills/stolen");
  fs::create_directory_symlink(project / "docs/inner", project / ".tarnix/skills/inner");
  // This folder is real and inside the project; only its SKILL.md leads out. Checking the folder
  // alone would let the outside text in.
  fs::create_directories(project / ".tarnix/skills/file-link");
  fs::create_symlink(tmp.path() / "outside/SKILL.md",
                     project / ".tarnix/skills/file-link/SKILL.md");
  // Exactly 1,000,000 bytes, one more than read_small_file accepts, so big is not listed.
  tmp.write("proj/.tarnix/skills/big/SKILL.md", std::string(1'000'000, 'x'));

  auto skills = list_project_skills(project);
  EXPECT_EQ(names(skills), (std::vector<std::string>{"inner", "review"}));
  EXPECT_EQ(skills[1], (Skill{"review", "project", project / ".tarnix/skills/review"}));

  // The skills folder itself pointing outside gives nothing.
  fs::remove_all(project / ".tarnix/skills");
  // The target still contains stolen/SKILL.md, so following the link would give a skill. The old
  // folder has to go first because the link takes its path.
  fs::create_directory_symlink(tmp.path() / "outside", project / ".tarnix/skills");
  EXPECT_TRUE(list_project_skills(project).empty());
}

TEST(Skills, JsonKeysInByteOrder) {
  // The fields go in as name, description, dir and come out sorted by key.
  EXPECT_EQ(tarnix::extensions::write_skill({"n", "d", "/a/b"}).dump(),
            R"({"description":"d","dir":"/a/b","name":"n"})");
}
