// The sandbox on Windows: the access entries the preparation writes, and
// what a sandboxed command can no longer write. Wine accepts access-control
// lists and restricted tokens without enforcing them, so the tests of the
// confinement itself are named RealWindowsOnly_ and left out under Wine;
// they run as they are on a real Windows machine, with Windows PowerShell.

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "exec/command_runner.hpp"
#include "exec/sandboxed_command.hpp"
#include "platform/environment.hpp"
#include "platform/system_rules.hpp"
#include "sandbox/prepare.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnix::CancelToken;
using tarnix::testing::TempDir;

namespace {

// Prepares a sandbox on a temporary project and checks it from two sides: the entries in the
// access-control lists, and the files that sandboxed commands did or did not write. SetUp keeps
// the settings in a member and run() passes them to the command runner, while entries_for() and
// has() read a list back and look for one exact entry. Exit codes are not compared; the files on
// disk decide. Each test of a refused write also makes one that must succeed, so a command that
// never ran cannot pass for a refusal.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path launcher() {
  // Made absolute because the commands run in the project folder, where a relative launcher path
  // would point elsewhere.
  return fs::absolute(tarnix::platform::text_path(
             tarnix::platform::environment_variable("TARNIX_TEST_BIN_DIR").value_or("."))) /
         "tarnix.exe";
}

// A copy of the fields the tests compare, so the result stays valid after the security descriptor
// is freed.
struct Entry {
  BYTE type;
  DWORD rights;
  BYTE flags;
};

// The entries for `sid` in the access-control list of `path`.
std::vector<Entry> entries_for(const fs::path& path, const std::string& sid) {
  std::vector<Entry> out;
  PSID wanted = nullptr;
  // Widening character by character is enough because the text of a SID is plain ASCII.
  const std::wstring sid_text(sid.begin(), sid.end());
  if (!::ConvertStringSidToSidW(sid_text.c_str(), &wanted)) return out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // `dacl` points into `descriptor` and has no memory of its own, so the descriptor may be freed
  // only after the loop. A null list has no entries to read, and the result stays empty.
  if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
      dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      // Allowed and denied entries share one layout of header, mask and SID, so this type reads
      // both. The header's type tells them apart.
      auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      // SidStart is the first part of a SID stored inside the entry, so its address is the SID.
      if (::EqualSid(reinterpret_cast<PSID>(&entry->SidStart), wanted)) {
        out.push_back({entry->Header.AceType, entry->Mask, entry->Header.AceFlags});
      }
    }
  }
  if (descriptor != nullptr) ::LocalFree(descriptor);
  ::LocalFree(wanted);
  return out;
}

// Type and rights must match exactly, but only the two inheritance bits of the flags are compared.
// An entry with flags 0x13, which a child received from its parent, therefore matches an
// `inheritance` of 3.
bool has(const std::vector<Entry>& entries, BYTE type, DWORD rights, BYTE inheritance) {
  for (const auto& e : entries) {
    if (e.type == type && e.rights == rights &&
        (e.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) == inheritance) {
      return true;
    }
  }
  return false;
}

class WindowsSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // No hooks folder is written, so one found later was made by the preparation.
    project.write("notes.txt", "old\n");
    project.write(".git/config", "[core]\n");
    project.write(".git/HEAD", "ref: refs/heads/main\n");
    auto prepared = tarnix::sandbox::prepare_sandbox(launcher(), project.path(), {});
    ASSERT_TRUE(prepared) << prepared.error().message;
    // Reached only when preparation succeeded. A failed ASSERT leaves SetUp, and the test body is
    // then not run.
    settings = *prepared;
  }

  tarnix::exec::CommandOutput run(const std::string& line) {
    CancelToken cancel;
    auto ran =
        tarnix::exec::run_command_line(line, project.path(), 60s, cancel, std::nullopt, &settings);
    // The error text is read only when the check fails, so a successful result is never asked for
    // its error.
    EXPECT_TRUE(ran) << ran.error().message;
    return ran ? *ran : tarnix::exec::CommandOutput{};
  }

  TempDir project, outside;
  tarnix::exec::SandboxSettings settings;
};

}  // namespace

TEST_F(WindowsSandbox, PreparationMakesTheTemporaryAndHooksFolders) {
  EXPECT_EQ(settings.sid,
            tarnix::sandbox::project_sid(project.path(), tarnix::sandbox::PathStyle::windows));
  EXPECT_EQ(settings.program, launcher());
  // substr(9) drops "S-1-5-21-" and leaves the project's four numbers as the folder name.
  EXPECT_EQ(settings.temp_dir, fs::temp_directory_path() / "tarnix-sandbox" /
                                   tarnix::platform::text_path(settings.sid.substr(9)));
  EXPECT_TRUE(fs::is_directory(settings.temp_dir));
  EXPECT_TRUE(fs::is_directory(project.path() / ".git" / "hooks"));
  // The sandboxed command line is the launcher's PowerShell form.
  const auto d = tarnix::exec::command_line_process(project.path(), "dir", &settings);
  EXPECT_EQ(d, tarnix::exec::sandboxed_powershell_command(project.path(), "dir", launcher(),
                                                          settings.sid, settings.temp_dir));
}

// Wine keeps no access-control list of a file.
TEST_F(WindowsSandbox, RealWindowsOnly_PreparationGrantsTheRootsAndDeniesTheGitFiles) {
  constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  EXPECT_TRUE(
      has(entries_for(project.path(), settings.sid), ACCESS_ALLOWED_ACE_TYPE, 0x1301BF, kInherit));
  EXPECT_TRUE(has(entries_for(settings.temp_dir, settings.sid), ACCESS_ALLOWED_ACE_TYPE, 0x1301BF,
                  kInherit));
  EXPECT_TRUE(fs::is_directory(project.path() / ".git" / "hooks"));
  // The denial on the folder is inherited, so it also reaches hooks created later.
  EXPECT_TRUE(has(entries_for(project.path() / ".git" / "hooks", settings.sid),
                  ACCESS_DENIED_ACE_TYPE, 6, kInherit));
  // config is a file with nothing below it, so its entry carries no inheritance bits.
  EXPECT_TRUE(has(entries_for(project.path() / ".git" / "config", settings.sid),
                  ACCESS_DENIED_ACE_TYPE, 6, 0));

  // A second preparation finds every entry and adds none.
  const auto before = entries_for(project.path(), settings.sid).size();
  ASSERT_TRUE(tarnix::sandbox::prepare_sandbox(launcher(), project.path(), {}));
  EXPECT_EQ(entries_for(project.path(), settings.sid).size(), before);
}

TEST_F(WindowsSandbox, RealWindowsOnly_ACommandCannotWriteOutsideItsRoots) {
  const fs::path inside = project.path() / "in.txt";
  const fs::path away = outside.path() / "out.txt";
  // The single quotes and -LiteralPath keep PowerShell from expanding variables or wildcards in
  // the path.
  run("Set-Content -LiteralPath '" + inside.string() + "' -Value in");
  run("Set-Content -LiteralPath '" + away.string() + "' -Value out");
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(away));
}

TEST_F(WindowsSandbox, RealWindowsOnly_ACommandCannotWriteTheGitHooksOrConfig) {
  const fs::path hook = project.path() / ".git" / "hooks" / "pre-commit";
  const fs::path config = project.path() / ".git" / "config";
  // The hook does not exist yet and config does, so the two lines cover creating a file and
  // changing one.
  run("Set-Content -LiteralPath '" + hook.string() + "' -Value planted");
  run("Add-Content -LiteralPath '" + config.string() + "' -Value planted");
  EXPECT_FALSE(fs::exists(hook));
  EXPECT_EQ(read_file(config), "[core]\n");
  // The rest of the git folder stays writable.
  run("Set-Content -LiteralPath '" + (project.path() / ".git" / "FETCH_HEAD").string() +
      "' -Value x");
  EXPECT_TRUE(fs::exists(project.path() / ".git" / "FETCH_HEAD"));
}
