/*
 * Confines a command with a restricted access token plus a job object, and edits folder access
 * lists to match. grant_folder_access adds entries for a SID to a folder; run_confined starts the
 * command under a token restricted to the policy's SID, so writes succeed where both the user and
 * one of the restricting SIDs are allowed. The launcher's steps build on each other: token, SIDs,
 * restricted token, default access list, suspended process, job, and only then resume.
 */
#include "platform/sandbox.hpp"

#include <fmt/format.h>

#include "platform/command_line.hpp"
#include "platform/os_error.hpp"
#include "platform/program_image.hpp"
#include "platform/windows/launcher_calls.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform {

bool user_namespaces_available() {
  return false;
}

// Landlock and the Linux namespaces do not exist here.
Result<int> landlock_abi() {
  return fail_code(kUnsupported, "Landlock is not available on this system");
}

// A folder that already exists counts as success.
Result<void> create_sandbox_temp_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(error_code_text(ec));
  return {};
}

// Adds one allow or deny entry for `sid` to the folder's access list. Once an entry of that kind
// exists, further calls return success without writing, so repeating a call adds no duplicates.
Result<void> grant_folder_access(const std::filesystem::path& path, std::string_view sid,
                                 bool allow, std::uint32_t rights, bool inherit) {
  PSID sid_value = nullptr;
  const std::wstring sid_text = win::wide(sid);
  if (!::ConvertStringSidToSidW(sid_text.c_str(), &sid_value)) return fail(win::last_error());
  // Frees on every way out what Windows allocated with LocalAlloc: the SID, the descriptor and the
  // new list.
  struct Freed {
    void* p;
    ~Freed() {
      if (p != nullptr) ::LocalFree(p);
    }
  } sid_freed{sid_value};
  auto failed = [&](DWORD code) {
    return Error::from_text(fmt::format("Could not prepare the sandbox for {}: {}",
                                        win::narrow(path.wstring()), win::error_text(code)));
  };

  const std::wstring name = path.wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD rc =
          ::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor);
      rc != ERROR_SUCCESS) {
    return fail(failed(rc));
  }
  // `dacl` points into this descriptor, so it is not freed by itself and is valid only as long as
  // the descriptor.
  Freed descriptor_freed{descriptor};

  // An entry of the wanted kind for this SID, whatever its rights and
  // inheritance, leaves the list as it is.
  const BYTE wanted = allow ? ACCESS_ALLOWED_ACE_TYPE : ACCESS_DENIED_ACE_TYPE;
  if (dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(ace);
      if (header->AceType != wanted) continue;
      // Allowed and denied entries share one layout.
      auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if (::EqualSid(reinterpret_cast<PSID>(&entry->SidStart), sid_value)) return {};
    }
  }

  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = allow ? GRANT_ACCESS : DENY_ACCESS;
  access.grfInheritance = inherit ? (CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE) : NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  access.Trustee.ptstrName = static_cast<LPWSTR>(sid_value);
  PACL updated = nullptr;
  // Builds a new list from the old entries plus this one; nothing on disk changes until
  // SetNamedSecurityInfoW.
  if (const DWORD rc = ::SetEntriesInAclW(1, &access, dacl, &updated); rc != ERROR_SUCCESS) {
    return fail(failed(rc));
  }
  Freed updated_freed{updated};
  // Windows also passes inheritable entries on to what the folder already contains, so this can
  // take long on a large tree.
  if (const DWORD rc =
          ::SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
      rc != ERROR_SUCCESS) {
    return fail(failed(rc));
  }
  return {};
}

// Default-constructed LauncherCalls holds the real Windows functions.
Result<int> run_confined(const SandboxPolicy& policy, const std::vector<std::string>& command) {
  return win::launch_restricted(policy.sid, command, win::LauncherCalls{});
}

namespace win {
namespace {

Error step_failed(std::string_view call, DWORD code) {
  return Error::from_text(fmt::format("{} failed ({})", call, error_text(code)));
}

// Must be called right after the failing call, before anything else can change the last error.
Error step_failed(std::string_view call) {
  return step_failed(call, ::GetLastError());
}

}  // namespace

Result<int> launch_restricted(std::string_view sid, const std::vector<std::string>& command,
                              const LauncherCalls& calls) {
  HANDLE token = nullptr;
  if (!calls.open_process_token(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) {
    return fail(step_failed("OpenProcessToken"));
  }

  PSID project = nullptr;
  const std::wstring sid_text = wide(sid);
  if (!calls.convert_string_sid_to_sid(sid_text.c_str(), &project)) {
    return fail(step_failed("ConvertStringSidToSid"));
  }

  alignas(8) std::array<unsigned char, 128> everyone_buffer{};
  DWORD everyone_size = static_cast<DWORD>(everyone_buffer.size());
  PSID everyone = everyone_buffer.data();
  if (!calls.create_well_known_sid(WinWorldSid, nullptr, everyone, &everyone_size)) {
    return fail(step_failed("CreateWellKnownSid"));
  }

  // The size first (that call fails by design), then the groups into a
  // zeroed buffer rounded up to whole 8-byte words.
  DWORD size = 0;
  calls.get_token_information(token, TokenGroups, nullptr, 0, &size);
  // Rounding up keeps the buffer 8-byte aligned and large enough: 300 bytes give (300 + 7) / 8 =
  // 38 words, or 304 bytes.
  std::vector<std::uint64_t> groups_buffer((size + 7) / 8, 0);
  if (!calls.get_token_information(token, TokenGroups, groups_buffer.data(),
                                   static_cast<DWORD>(groups_buffer.size() * 8), &size)) {
    return fail(step_failed("GetTokenInformation"));
  }
  PSID logon = nullptr;
  if (!groups_buffer.empty()) {
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(groups_buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      // SE_GROUP_LOGON_ID has more than one bit set, so the whole mask is compared; a nonzero test
      // would accept groups with just one of them.
      if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) {
        // Points into `groups_buffer`, which must stay alive and unchanged while `restricting` is
        // in use.
        logon = groups->Groups[i].Sid;
        break;
      }
    }
  }
  if (logon == nullptr) return fail("no logon session");

  std::array<SID_AND_ATTRIBUTES, 3> restricting{{{project, 0}, {everyone, 0}, {logon, 0}}};
  HANDLE restricted = nullptr;
  // WRITE_RESTRICTED applies the restricting SIDs to write access only, so reading follows the
  // user's ordinary rights. The other flags strip privileges and administrator power.
  if (!calls.create_restricted_token(token, DISABLE_MAX_PRIVILEGE | LUA_TOKEN | WRITE_RESTRICTED, 0,
                                     nullptr, 0, nullptr, static_cast<DWORD>(restricting.size()),
                                     restricting.data(), &restricted)) {
    return fail(step_failed("CreateRestrictedToken"));
  }

  std::array<EXPLICIT_ACCESS_W, 3> entries{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = GRANT_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.pMultipleTrustee = nullptr;
    entries[i].Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(restricting[i].Sid);
  }
  PACL acl = nullptr;
  // This call returns its error code directly, so `rc` is passed on instead of reading the last
  // error. No old list is given, so the result holds just the three entries.
  if (const DWORD rc = calls.set_entries_in_acl(static_cast<ULONG>(entries.size()), entries.data(),
                                                nullptr, &acl);
      rc != ERROR_SUCCESS) {
    return fail(step_failed("SetEntriesInAcl", rc));
  }
  TOKEN_DEFAULT_DACL default_dacl{acl};
  // Objects the command creates without explicit security get this list. It names the restricting
  // SIDs so that the command can pass the write check on its own objects.
  if (!calls.set_token_information(restricted, TokenDefaultDacl, &default_dacl,
                                   sizeof default_dacl)) {
    return fail(step_failed("SetTokenInformation"));
  }

  // The command reads and writes the very streams the launcher was given.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  // Needs a writable buffer, because CreateProcessAsUserW may modify the command line in place.
  std::wstring command_line = wide(build_command_line(command));

  PROCESS_INFORMATION info{};
  // Handles are inherited so that the streams reach the command. It starts suspended, so none of
  // its code runs before it is in the job and no child can be started outside it.
  if (!calls.create_process_as_user(restricted, nullptr, command_line.data(), nullptr, nullptr,
                                    TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
    return fail(step_failed("CreateProcessAsUser"));
  }

  // Closing the job's handle, which the launcher's end does, ends
  // everything still in it.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (!calls.assign_process_to_job_object(job, info.hProcess)) {
    // Saved first, since TerminateProcess may replace the last error. The process has not run yet
    // and would otherwise stay suspended.
    const DWORD code = ::GetLastError();
    ::TerminateProcess(info.hProcess, 126);
    return fail(step_failed("AssignProcessToJobObject", code));
  }

  ::ResumeThread(info.hThread);
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exit_code = 1;
  if (!::GetExitCodeProcess(info.hProcess, &exit_code)) exit_code = 1;
  // Codes above 2^31 - 1 turn negative: 0xC0000005, an access violation, is returned as
  // -1073741819.
  return static_cast<int>(exit_code);
}

}  // namespace win
}  // namespace tarnix::platform
