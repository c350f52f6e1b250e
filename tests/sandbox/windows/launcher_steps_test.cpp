// The sandbox launcher's Windows calls, each made to fail in turn through
// the launcher's call table, and a command run through the real calls.
// Wine accepts the restricted token without enforcing it, so what is
// checked here is the sequence and its texts.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/command_builder.hpp"
#include "platform/windows/launcher_calls.hpp"
#include "platform/windows/win_support.hpp"

namespace fs = std::filesystem;
namespace win = tarnix::platform::win;

namespace {

// Well formed, so the system's own SID conversion accepts it; the malformed "S-1-x" further down
// does not get past that step.
constexpr std::string_view kSid = "S-1-5-21-1-2-3-4";

// The stand-in powershell.exe running `line`.
std::vector<std::string> command(std::string_view line) {
  // Only the arguments of the built command are kept. The program is always the absolute path of
  // powershell.exe in the test folder, so the result does not depend on an installed PowerShell or
  // on the working folder.
  const auto d = tarnix::exec::powershell_command("", line);
  std::vector<std::string> out{(fs::absolute(TARNIX_STANDIN_DIR) / "powershell.exe").string()};
  out.insert(out.end(), d.args.begin(), d.args.end());
  return out;
}

// Fails the way a Win32 call does: the reason goes into the thread's last error and the return
// value is FALSE. Setting the code first matters, because the expected texts are built from
// ERROR_ACCESS_DENIED and not from whatever an earlier call left behind.
BOOL denied() {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Takes the system's wording from win::error_text instead of spelling it out, so the expectation
// follows the language and wording of the machine that runs the test.
std::string denied_text(std::string_view call) {
  return std::string(call) + " failed (" + win::error_text(ERROR_ACCESS_DENIED) + ")";
}

}  // namespace

TEST(LauncherSteps, EachFailingCallGivesItsNameAndTheSystemText) {
  struct Case {
    std::string text;
    // Replaces one entry of an otherwise default table, so the steps before it use the system's
    // calls and the reported name can only come from the broken step.
    std::function<void(win::LauncherCalls&)> break_it;
  };
  const std::vector<Case> cases = {
      {denied_text("OpenProcessToken"),
       [](auto& c) { c.open_process_token = [](HANDLE, DWORD, PHANDLE) { return denied(); }; }},
      {denied_text("ConvertStringSidToSid"),
       [](auto& c) { c.convert_string_sid_to_sid = [](LPCWSTR, PSID*) { return denied(); }; }},
      {denied_text("CreateWellKnownSid"),
       [](auto& c) {
         c.create_well_known_sid = [](WELL_KNOWN_SID_TYPE, PSID, PSID, DWORD*) { return denied(); };
       }},
      {denied_text("GetTokenInformation"),
       [](auto& c) {
         // Fails even the query for the buffer size, so the error names this call and does not
         // turn into the "no logon session" text of the next case.
         c.get_token_information = [](HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) {
           return denied();
         };
       }},
      // Groups without a logon session.
      {"no logon session",
       [](auto& c) {
         // Plays both halves of the usual size-then-data exchange: without a large enough buffer
         // it reports the needed size and fails, and with one it succeeds.
         c.get_token_information = [](HANDLE, TOKEN_INFORMATION_CLASS, LPVOID out, DWORD size,
                                      PDWORD needed) -> BOOL {
           *needed = sizeof(TOKEN_GROUPS);
           if (out == nullptr || size < sizeof(TOKEN_GROUPS)) return denied();
           // A successful answer with zero groups leaves nothing to search, which separates "no
           // logon session" from a failed call.
           static_cast<TOKEN_GROUPS*>(out)->GroupCount = 0;
           return TRUE;
         };
       }},
      {denied_text("CreateRestrictedToken"),
       [](auto& c) {
         c.create_restricted_token = [](HANDLE, DWORD, DWORD, PSID_AND_ATTRIBUTES, DWORD,
                                        PLUID_AND_ATTRIBUTES, DWORD, PSID_AND_ATTRIBUTES,
                                        PHANDLE) { return denied(); };
       }},
      // The code this call returns, not the thread's last error.
      {"SetEntriesInAcl failed (" + win::error_text(ERROR_INVALID_PARAMETER) + ")",
       [](auto& c) {
         // The two codes differ on purpose: a launcher that read GetLastError here would give the
         // access-denied text and miss the expected one.
         c.set_entries_in_acl = [](ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*) -> DWORD {
           ::SetLastError(ERROR_ACCESS_DENIED);
           return ERROR_INVALID_PARAMETER;
         };
       }},
      {denied_text("SetTokenInformation"),
       [](auto& c) {
         c.set_token_information = [](HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD) {
           return denied();
         };
       }},
      {denied_text("CreateProcessAsUser"),
       [](auto& c) {
         c.create_process_as_user = [](HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                       LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                       LPSTARTUPINFOW, LPPROCESS_INFORMATION) { return denied(); };
       }},
      {denied_text("AssignProcessToJobObject"),
       [](auto& c) { c.assign_process_to_job_object = [](HANDLE, HANDLE) { return denied(); }; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new table for each case, so that a replacement made for one step does not carry over into
    // the next.
    win::LauncherCalls calls;
    c.break_it(calls);
    auto ran = win::launch_restricted(kSid, command("exit 0"), calls);
    // The launch has to be known as failed before error() is read on the next line.
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, c.text);
  }
}

TEST(LauncherSteps, TheSystemsCallsRunTheCommandAndGiveItsExitCode) {
  auto ran = win::launch_restricted(kSid, command("exit 3"), win::LauncherCalls{});
  ASSERT_TRUE(ran) << ran.error().message;
  // A code other than zero shows that the child's own exit code comes back, and not just a plain
  // success.
  EXPECT_EQ(*ran, 3);

  auto bad_sid = win::launch_restricted("S-1-x", command("exit 0"), win::LauncherCalls{});
  ASSERT_FALSE(bad_sid);
  // Only the start is compared, so the test does not fix which error code the system picks for a
  // malformed SID.
  EXPECT_TRUE(bad_sid.error().message.starts_with("ConvertStringSidToSid failed ("))
      << bad_sid.error().message;

  // A program that cannot be found fails where the process is made.
  auto missing = win::launch_restricted(kSid, {"no-such-program-here", "x"}, win::LauncherCalls{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "CreateProcessAsUser failed (" + win::error_text(ERROR_FILE_NOT_FOUND) + ")");
}
