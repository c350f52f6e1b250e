/*
 * Checks the two ways of making the tarnix command reachable from a terminal: a PowerShell launch
 * that adds a folder to PATH, and a symbolic link in ~/.local/bin. The PowerShell launch is only
 * inspected, never run, while the links are really made, inside a TempDir that stands for both app
 * folder and home. Both ways need the command line program next to the app, which
 * cli_program_folder looks up by a given name, so the Windows names can be tested on other systems
 * too.
 */
#include "app/cli_installer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AddToPathScript, IsTheFixedLine) {
  // Length, start and end together pin the script without repeating it, so any edit that changes
  // its length must update this number.
  EXPECT_EQ(kAddToPathScript.size(), 229u);
  EXPECT_TRUE(kAddToPathScript.starts_with("$d=$env:TARNIX_DIR; "));
  EXPECT_TRUE(kAddToPathScript.ends_with("-join ';', 'User') }"));
}

TEST(AddToPathScript, FolderReachesPowerShellOnlyThroughTheEnvironment) {
  const std::vector<std::string> expected_args = {"-NoProfile", "-NonInteractive", "-Command",
                                                  std::string(kAddToPathScript)};
  // Each name holds characters that PowerShell would interpret inside a script: spaces, quotes, a
  // semicolon, $(...). The arguments must be the same for all of them, with the name appearing in
  // TARNIX_DIR alone.
  for (std::string folder : {R"(C:\Program Files\Tarnix Desktop)", R"(C:\it's "here")", R"(C:\a;b)",
                             R"(C:\$(whoami))", ""}) {
    SCOPED_TRACE(folder);
    const auto launch = add_to_path_launch(folder);
    EXPECT_EQ(launch.program, "powershell");
    EXPECT_EQ(launch.args, expected_args);
    using Env = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(launch.env_set, (Env{{"TARNIX_DIR", folder}}));
    EXPECT_TRUE(launch.env_remove.empty());
    EXPECT_EQ(launch.stdin_mode, platform::Stdio::inherit);
    EXPECT_EQ(launch.stdout_mode, platform::Stdio::pipe);
    EXPECT_EQ(launch.stderr_mode, platform::Stdio::pipe);
  }
}

TEST(CliProgramFolder, NeedsTheProgramBesideTheApp) {
  TempDir dir;
  // Empty files are enough: the lookup does not examine the content.
  dir.write("with/tarnix.exe", "");
  dir.write("with/tarnix", "");
  // A folder bearing the program's name must not count as the program.
  fs::create_directories(dir.path() / "dir/tarnix.exe");
  fs::create_directories(dir.path() / "none");
  // The link's target does not exist, so the entry is there but leads to no file.
  fs::create_symlink(dir.path() / "gone", dir.path() / "none/tarnix.exe");

  struct Case {
    fs::path exe;
    std::string_view name;
    // A bare file name has no parent folder and gets its own message; a folder, a dangling link
    // and a missing folder all end in the same one.
    std::string error;  // empty: found
  } cases[] = {
      {dir.path() / "with/tarnix-desktop.exe", kWindowsCliProgramName, ""},
      {dir.path() / "with/tarnix-desktop", kCliProgramName, ""},
      {"tarnix-desktop.exe", kWindowsCliProgramName, "no folder"},
      {dir.path() / "dir/tarnix-desktop.exe", kWindowsCliProgramName,
       std::string("The tarnix command is not next to the app.")},
      {dir.path() / "none/tarnix-desktop.exe", kWindowsCliProgramName,
       std::string("The tarnix command is not next to the app.")},
      {dir.path() / "missing/tarnix-desktop.exe", kWindowsCliProgramName,
       std::string("The tarnix command is not next to the app.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe.string());
    auto r = cli_program_folder(c.exe, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.exe.parent_path());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

TEST(CliProgramFolder, FolderTextReplacesWhatIsNotUtf8) {
  // The stray byte becomes U+FFFD, three bytes in UTF-8. The x ends the hex escape by itself, as
  // it is no hex digit.
  EXPECT_EQ(folder_text("/opt/t\xffx"), "/opt/t\xEF\xBF\xBDx");
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder. Only the
// command line program exists at first: the app's executable is just a path, and home is absent,
// so the installer has to create .local/bin itself.
class CliLink : public ::testing::Test {
 protected:
  CliLink() { dir_.write("app/tarnix", "#!/bin/sh\n"); }

  fs::path exe() const { return dir_.path() / "app/tarnix-desktop"; }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path link() const { return home() / ".local/bin/tarnix"; }

  TempDir dir_;
};

TEST_F(CliLink, MakesTheLinkOnceAndKeepsIt) {
  // The entry ends in a slash and must still be recognised as the bin folder; the returned path
  // has none.
  const std::string path = "/usr/bin:" + (home() / ".local/bin/").string() + ":/bin";
  // The second run meets the link made by the first and must accept it, since it already points to
  // the right program.
  for (int run = 0; run < 2; ++run) {
    auto r = install_cli_link(exe(), home(), path);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (home() / ".local/bin").string());
    EXPECT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(fs::read_symlink(link()), dir_.path() / "app/tarnix");
  }
}

// A bin folder missing from PATH (or there only as a relative entry) would
// leave a new terminal answering "not found": the link is made, and the
// answer says what the person must still do.
TEST_F(CliLink, OffThePathTheAnswerSaysWhatIsLeftToDo) {
  // The link stays between passes, so the later ones also show that an existing correct link does
  // not hide the PATH message.
  for (const std::string path : {"", "/usr/bin:/bin", ".local/bin:/usr/bin"}) {
    SCOPED_TRACE(path);
    auto r = install_cli_link(exe(), home(), path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The tarnix command is now in " +
                                     (home() / ".local/bin").string() +
                                     ", but that folder is not on your PATH, so a new terminal "
                                     "will not find it yet. Add the folder to PATH in your "
                                     "shell's startup file (for bash, the line export "
                                     "PATH=\"$HOME/.local/bin:$PATH\" at the end of ~/.bashrc), "
                                     "then open a new terminal and type tarnix.");
    EXPECT_EQ(fs::read_symlink(link()), dir_.path() / "app/tarnix");
  }
}

TEST_F(CliLink, LeavesAForeignFileOrLinkAlone) {
  fs::create_directories(link().parent_path());
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link);
    // Does nothing on the first pass and clears the plain file on the second; on a link it would
    // remove the link, not its target.
    fs::remove(link());
    if (as_link) {
      fs::create_symlink("/usr/bin/true", link());
    } else {
      dir_.write("home/.local/bin/tarnix", "mine");
    }
    // The bin folder is on this PATH, so the failure can only stem from the entry already there.
    auto r = install_cli_link(exe(), home(), (home() / ".local/bin").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, link().string() + " already exists and is not a link to " +
                                     (dir_.path() / "app/tarnix").string() +
                                     "; it was left as it is.");
    if (as_link) {
      // Reads the link itself without following it, proving that it was not redirected.
      EXPECT_EQ(fs::read_symlink(link()), "/usr/bin/true");
    } else {
      EXPECT_EQ(dir_.read("home/.local/bin/tarnix"), "mine");
    }
  }
}

TEST_F(CliLink, WithoutTheProgramNothingIsMade) {
  fs::remove(dir_.path() / "app/tarnix");
  auto r = install_cli_link(exe(), home(), (home() / ".local/bin").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The tarnix command is not next to the app.");
  // The program is looked for before any folder is created, so a failed install leaves not even an
  // empty home behind.
  EXPECT_FALSE(fs::exists(home()));
}

TEST(RunningExecutable, IsThisProgram) {
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error().message;
  // This is the name of the test binary, so renaming that build target means changing it here as
  // well.
  EXPECT_EQ(exe->filename(), "test_app");
}

}  // namespace
}  // namespace tarnix::app
