#pragma once
// The Windows calls of the sandbox launcher, as a table: the launcher makes
// every call through it, so a test can make any one step fail.

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::platform::win {

struct LauncherCalls {
  decltype(&::OpenProcessToken) open_process_token = ::OpenProcessToken;
  decltype(&::ConvertStringSidToSidW) convert_string_sid_to_sid = ::ConvertStringSidToSidW;
  decltype(&::CreateWellKnownSid) create_well_known_sid = ::CreateWellKnownSid;
  decltype(&::GetTokenInformation) get_token_information = ::GetTokenInformation;
  decltype(&::CreateRestrictedToken) create_restricted_token = ::CreateRestrictedToken;
  decltype(&::SetEntriesInAclW) set_entries_in_acl = ::SetEntriesInAclW;
  decltype(&::SetTokenInformation) set_token_information = ::SetTokenInformation;
  decltype(&::CreateProcessAsUserW) create_process_as_user = ::CreateProcessAsUserW;
  decltype(&::AssignProcessToJobObject) assign_process_to_job_object = ::AssignProcessToJobObject;
};

// Runs `command` (program, then its arguments) under a write-restricted
// token whose restricting SIDs are `sid`, Everyone and the logon session,
// in a job that ends everything with the launcher; returns its exit code.
// A failing call gives "{call} failed ({system text})".
Result<int> launch_restricted(std::string_view sid, const std::vector<std::string>& command,
                              const LauncherCalls& calls);

}  // namespace tarnix::platform::win
