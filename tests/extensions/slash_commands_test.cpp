/*
 * Checks how Markdown files become slash commands, from a single text up to the merged list of two
 * folders. make_command_entry turns a name and a text into a command or refuses the name;
 * read_command_file and read_command_folder are tried on the person's folder. load_command_files
 * adds the project's folder, lets it win on equal names and gives the result in name order. The
 * fixture supplies an opened project and the path of the user folder, and the tests write their
 * files before loading. Links are tried on both sides because the two folders treat them
 * differently.
 */
#include "extensions/slash_commands.hpp"

#include <gtest/gtest.h>

#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::extensions::load_command_files;
using tarnix::extensions::make_command_entry;
using tarnix::extensions::read_command_file;
using tarnix::extensions::read_command_folder;
using tarnix::extensions::SlashCommand;
using tarnix::testing::TempDir;

namespace {

std::vector<std::string> names(const std::vector<SlashCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.name);
  return out;
}

// SetUp creates the project folder but neither commands folder: user_ is only a path until a test
// writes below it. The link test relies on this, since it puts a link at user_ itself.
class SlashCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "proj");
    project_ = tarnix::session::open_project_folder((tmp_.path() / "proj").string()).value();
    user_ = tmp_.path() / "data" / "commands";
  }

  TempDir tmp_;
  fs::path project_;
  fs::path user_;
};

}  // namespace

TEST_F(SlashCommandsTest, FileNamesThatMakeACommand) {
  struct Row {
    std::string file;
    std::optional<std::string> name;
  };
  // The name is the part before ".md" in lower case, at most 40 characters long. The extension
  // must match exactly, so notes.MD makes no command.
  const Row rows[] = {
      {"Deploy-Prod.md", "deploy-prod"},
      {"fix_it.md", "fix_it"},
      {"deploy prod.md", std::nullopt},
      {"deploy.old.md", std::nullopt},
      {"notes.MD", std::nullopt},
      {"notes", std::nullopt},
      {"notes.txt", std::nullopt},
      {".md", std::nullopt},
      {std::string(41, 'a') + ".md", std::nullopt},
      {std::string(40, 'a') + ".md", std::string(40, 'a')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto user = read_command_file(tmp_.write("data/commands/" + row.file, "# Title\nbody"));
    EXPECT_EQ(user ? std::optional(user->name) : std::nullopt, row.name);

    tmp_.write("proj/.tarnix/commands/" + row.file, "# Title\nbody");
    // The user folder given here does not exist, so whatever is loaded comes from the project.
    auto project = load_command_files(project_, tmp_.path() / "nowhere");
    EXPECT_EQ(project.empty() ? std::nullopt : std::optional(project.front().name), row.name);
    // load_command_files reads the whole folder, so a file left behind would show up in the next
    // row's result. The user copies can stay because read_command_file looks at one path.
    fs::remove(project_ / ".tarnix/commands" / tarnix::platform::text_path(row.file));
  }
}

TEST_F(SlashCommandsTest, ReadCommandFileRefusesWhatIsNotASmallTextFile) {
  fs::create_directories(user_ / "folder.md");
  EXPECT_EQ(read_command_file(user_ / "folder.md"), std::nullopt);
  // These two bytes are an overlong form of "/", which is not valid UTF-8.
  EXPECT_EQ(read_command_file(tmp_.write("data/commands/bad.md", "\xC0\xAF")), std::nullopt);
  EXPECT_EQ(read_command_file(tmp_.write("data/commands/big.md", std::string(1'000'001, 'x'))),
            std::nullopt);
  EXPECT_EQ(read_command_file(user_ / "missing.md"), std::nullopt);

  // Unlike skills, commands do not parse front matter: the "---" line is skipped and the next line
  // becomes the description as it stands, key included. The body keeps the whole text, line ends
  // and all.
  const std::string text = "---\ndescription: kept\n---\r\n\n## Heading  \nrest";
  EXPECT_EQ(read_command_file(tmp_.write("data/commands/Ok.md", text)),
            (SlashCommand{"ok", "description: kept", text}));
}

TEST_F(SlashCommandsTest, ProjectReplacesUserAndResultIsInNameOrder) {
  tmp_.write("data/commands/zeta.md", "user zeta");
  tmp_.write("data/commands/shared.md", "user shared");
  tmp_.write("proj/.tarnix/commands/shared.md", "# Project\nproject shared");
  tmp_.write("proj/.tarnix/commands/Alpha.md", "alpha");

  auto commands = load_command_files(project_, user_);
  // Names compare after lowering, so Alpha.md is listed as alpha. The shared command appears once,
  // at index 1, with the project's text.
  EXPECT_EQ(names(commands), (std::vector<std::string>{"alpha", "shared", "zeta"}));
  EXPECT_EQ(commands[1].body, "# Project\nproject shared");
  EXPECT_EQ(commands[1].description, "Project");
}

TEST_F(SlashCommandsTest, SameNameTwiceInOneFolderGivesOneCommand) {
  tmp_.write("data/commands/Fix.md", "one");
  tmp_.write("data/commands/fix.md", "two");
  // Both files are still there at this stage; equal names are merged only in load_command_files.
  // Having two such files needs a file system that tells case apart.
  EXPECT_EQ(read_command_folder(user_).size(), 2u);  // listing order decides which wins
  auto commands = load_command_files(project_, user_);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].name, "fix");
}

TEST_F(SlashCommandsTest, ProjectFilesAreReadOnlyInsideTheProject) {
  tmp_.write("outside/evil.md", "outside");
  tmp_.write("outside/folder/other.md", "outside");
  fs::create_directories(project_ / ".tarnix/commands");
  fs::create_symlink(tmp_.path() / "outside/evil.md", project_ / ".tarnix/commands/evil.md");
  tmp_.write("proj/docs/inner.md", "inside");
  fs::create_symlink(project_ / "docs/inner.md", project_ / ".tarnix/commands/inner.md");
  EXPECT_EQ(names(load_command_files(project_, user_)), (std::vector<std::string>{"inner"}));

  // The folder itself pointing outside is not listed at all.
  fs::remove_all(project_ / ".tarnix/commands");
  fs::create_directory_symlink(tmp_.path() / "outside/folder", project_ / ".tarnix/commands");
  EXPECT_TRUE(load_command_files(project_, user_).empty());

  // The person's own folder may be a link: links are followed there.
  fs::create_directories(tmp_.path() / "data");
  fs::create_directory_symlink(tmp_.path() / "outside", user_);
  // The project's folder still leads outside and adds nothing, so evil comes from the user folder
  // alone. The subfolder's other.md is absent because folders are not descended into.
  EXPECT_EQ(names(load_command_files(project_, user_)), (std::vector<std::string>{"evil"}));
}

TEST_F(SlashCommandsTest, AtMostTheFirstHundredEntriesAreLookedAt) {
  for (int i = 0; i < 150; ++i) tmp_.write("data/commands/c" + std::to_string(i) + ".md", "x");
  EXPECT_EQ(read_command_folder(user_).size(), 100u);

  // In the project, entries that are not command files count too.
  for (int i = 0; i < 60; ++i) {
    tmp_.write("proj/.tarnix/commands/n" + std::to_string(i), "x");
    tmp_.write("proj/.tarnix/commands/p" + std::to_string(i) + ".md", "x");
  }
  // Repeats the cut by hand: the loop stops on reaching the 101st entry, so expected counts the
  // .md files among the first 100. With 60 of each kind that is at least 40.
  size_t expected = 0, seen = 0;
  for (const auto& e : fs::directory_iterator(project_ / ".tarnix/commands")) {
    if (seen++ == 100) break;
    expected += e.path().extension() == ".md";
  }
  // If all 60 command files fell within the first 100 entries, a cap that counted only command
  // files would give the same number and the check below would prove nothing.
  ASSERT_LT(expected, 60u);  // the listing mixes both kinds
  EXPECT_EQ(load_command_files(project_, tmp_.path() / "nowhere").size(), expected);
}

TEST(SlashCommandJson, KeysInByteOrder) {
  EXPECT_EQ(tarnix::extensions::write_slash_command({"fix", "Fix it", "body \"q\""}).dump(),
            R"({"body":"body \"q\"","description":"Fix it","name":"fix"})");
}

// One size rule for command files: a file of exactly the limit loads from
// the person's folder and from the project's alike.
TEST_F(SlashCommandsTest, CommandFileOfExactlyTheLimitLoadsFromEitherFolder) {
  const std::string exact(1'000'000, 'x');
  tmp_.write("data/commands/user.md", exact);
  tmp_.write("proj/.tarnix/commands/proj.md", exact);
  EXPECT_EQ(names(load_command_files(project_, user_)), (std::vector<std::string>{"proj", "user"}));
  // One byte more in each file, and both are refused.
  tmp_.write("data/commands/user.md", exact + "x");
  tmp_.write("proj/.tarnix/commands/proj.md", exact + "x");
  EXPECT_TRUE(load_command_files(project_, user_).empty());
}

TEST(MakeCommandEntry, NameAndDescription) {
  auto deploy = make_command_entry("Deploy", "# Deploy the app\nRun ./deploy.sh\n");
  ASSERT_TRUE(deploy);
  EXPECT_EQ(*deploy,
            (SlashCommand{"deploy", "Deploy the app", "# Deploy the app\nRun ./deploy.sh\n"}));

  struct Row {
    std::string text;
    std::string description;
  };
  const std::string long_line(130, 'x');
  // 121 characters in 123 bytes. The cut at 120 characters keeps the first é whole, which leaves
  // 121 bytes.
  const std::string long_wide = std::string(119, 'x') + "éé";
  // Lines that hold only dashes, only # signs or only blanks are passed over in search of a
  // description. If no other line follows, the description is empty but the entry is still made.
  const std::vector<Row> rows = {
      {"---\ntitle: x\n---\nBody", "title: x"},
      {"---\r\n\r\n  ---  \r\n##   Review the diff  \r\nmore", "Review the diff"},
      {"###\n#\n\tFirst real line", "First real line"},
      {"", ""},
      {"---\n# \n", ""},
      {long_line, std::string(120, 'x')},
      {long_wide, std::string(119, 'x') + "é"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto entry = make_command_entry("x", row.text);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->description, row.description);
    // Only the description is shortened; the body stays as given, even for the long rows.
    EXPECT_EQ(entry->body, row.text);
  }

  EXPECT_EQ(make_command_entry(std::string(40, 'A'), "")->name, std::string(40, 'a'));
  EXPECT_TRUE(make_command_entry("a-b_9", ""));
  // Refused in turn: an empty name, a blank, a dot, a letter outside ASCII, and one character over
  // the limit of 40.
  for (const std::string& name : {std::string(), std::string("a b"), std::string("a.b"),
                                  std::string("é"), std::string(41, 'a')}) {
    EXPECT_EQ(make_command_entry(name, "x"), std::nullopt) << name;
  }
}
