/*
 * Checks which instruction file a project yields and how much of its text is kept. The fixture
 * makes a project folder inside a temporary one, each test puts files or links there, and
 * read_instruction_file returns the name and text of the one it chose, or nothing. The names rank
 * TARNIX.md, AGENTS.md, CLAUDE.md, so most tests leave a lower-ranked file in place to tell a
 * skipped file from a search that gave up.
 */
#include "extensions/instruction_file.hpp"

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::extensions::InstructionFile;
using tarnix::extensions::read_instruction_file;
using tarnix::testing::TempDir;

namespace {

class InstructionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "proj");
    // The project is a subfolder of tmp_, which leaves room beside it for files that lie outside
    // the project.
    project_ = tarnix::session::open_project_folder((tmp_.path() / "proj").string()).value();
  }
  void put(const std::string& name, const std::string& text) { tmp_.write("proj/" + name, text); }

  TempDir tmp_;
  fs::path project_;
};

}  // namespace

TEST_F(InstructionFileTest, NoneWithoutFiles) {
  EXPECT_EQ(read_instruction_file(project_), std::nullopt);
}

TEST_F(InstructionFileTest, FirstReadableNameWinsEvenWhenEmpty) {
  // Files are added from the lowest rank up, so each new one has to beat those already there.
  put("CLAUDE.md", "third");
  EXPECT_EQ(read_instruction_file(project_), (InstructionFile{"CLAUDE.md", "third"}));
  put("AGENTS.md", "second");
  EXPECT_EQ(read_instruction_file(project_), (InstructionFile{"AGENTS.md", "second"}));
  // An empty file still counts as found: the result holds empty text and does not fall through to
  // AGENTS.md.
  put("TARNIX.md", "");
  EXPECT_EQ(read_instruction_file(project_), (InstructionFile{"TARNIX.md", ""}));
}

TEST_F(InstructionFileTest, UnusableFilesArePassedOver) {
  put("CLAUDE.md", "used");
  put("TARNIX.md", std::string(1'000'001, 'a'));  // one byte over the limit
  put("AGENTS.md", "bad \xFF byte");              // not UTF-8
  EXPECT_EQ(read_instruction_file(project_)->name, "CLAUDE.md");

  // This overwrites the oversized file while CLAUDE.md stays, so a limit that excluded exactly
  // 1,000,000 bytes would show as the wrong name.
  put("TARNIX.md", std::string(1'000'000, 'a'));  // exactly the limit is fine
  EXPECT_EQ(read_instruction_file(project_)->name, "TARNIX.md");
}

TEST_F(InstructionFileTest, LinkLeavingTheProjectIsNotFollowed) {
  tmp_.write("outside.md", "not yours");
  fs::create_symlink(tmp_.path() / "outside.md", project_ / "TARNIX.md");
  put("AGENTS.md", "ours");
  EXPECT_EQ(read_instruction_file(project_)->name, "AGENTS.md");

  put("real.md", "inside");
  // The relative target resolves from the link's own folder and so stays inside the project.
  // AGENTS.md has to go next, because it would win over CLAUDE.md.
  fs::create_symlink("real.md", project_ / "CLAUDE.md");
  fs::remove(project_ / "AGENTS.md");
  EXPECT_EQ(read_instruction_file(project_), (InstructionFile{"CLAUDE.md", "inside"}));
}

TEST_F(InstructionFileTest, CutToFortyThousandCharacters) {
  // 50,000 characters of two bytes each: the cut falls on a character boundary.
  std::string text;
  for (int i = 0; i < 50'000; ++i) text += "\xC3\xA9";
  put("TARNIX.md", text);
  auto file = read_instruction_file(project_);
  ASSERT_TRUE(file);
  // The cut counts characters, not bytes: 40,000 characters of two bytes each are 80,000 bytes.
  EXPECT_EQ(file->text, text.substr(0, 80'000));
}
