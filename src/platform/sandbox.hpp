#pragma once
// Confining a command: Landlock for writes, a private user, mount and PID
// namespace for the read-only git files and for ending everything the
// command started, no_new_privs and no capabilities.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::platform {

// The environment variable through which the sandbox policy reaches the
// launcher. The launcher removes it before it starts the command.
inline constexpr std::string_view kSandboxPolicyVariable = "TARNIX_SANDBOX_POLICY";

// Whether the launcher takes its policy from kSandboxPolicyVariable. On
// Windows it needs only the project's SID: the folders were prepared for it
// beforehand.
#ifdef _WIN32
inline constexpr bool kSandboxPolicyInEnvironment = false;
#else
inline constexpr bool kSandboxPolicyInEnvironment = true;
#endif

// Whether the system's file names ignore letter case, so that paths that
// differ only in case name one project folder.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

// The lowest Landlock ABI that controls truncation as well as writes.
inline constexpr int kMinLandlockAbi = 3;

struct SandboxPolicy {
  std::string sid;
  std::vector<std::filesystem::path> writable;  // every write right beneath each
  // Bound read-only over themselves: no write beneath them, no rename or
  // removal. A symbolic link is bound itself, not its target.
  std::vector<std::filesystem::path> read_only;
  std::vector<std::filesystem::path> pinned;  // bound over themselves: no rename or removal

  bool operator==(const SandboxPolicy&) const = default;
};

// The policy as one environment value (paths hex-encoded, so any bytes
// survive), and back. Decoding fails with "the sandbox policy is not valid".
std::string encode_sandbox_policy(const SandboxPolicy& policy);
Result<SandboxPolicy> decode_sandbox_policy(std::string_view text);

// Whether a process of this user may make a user namespace of its own
// (tried in a short-lived child, so this process is not changed).
bool user_namespaces_available();

// The kernel's Landlock ABI version. Error: "landlock_create_ruleset failed
// ({os text})".
Result<int> landlock_abi();

// Creates `dir` (mode 0700, parents included) for the sandbox's temporary
// files and checks that it and its parent are real folders of this user, not
// links and not another user's. Errors are the system's text, or "{dir} is a
// link or belongs to another user".
Result<void> create_sandbox_temp_dir(const std::filesystem::path& dir);

// The rights of a writable root on Windows (the Modify set: no right to
// delete children or to change permissions), and the rights a protected git
// file loses (write data, append data).
inline constexpr std::uint32_t kSandboxWriteRights = 0x1301BF;
inline constexpr std::uint32_t kSandboxDeniedRights = 6;

// Adds an allow (or deny) entry with `rights` for the SID `sid` to the
// access-control list of `path`, inherited by the folders and files below
// when `inherit` is set; nothing changes when the list holds an entry of
// that kind for that SID already. Windows only (kUnsupported elsewhere).
// Errors: the system's text for a SID that cannot be read, "Could not
// prepare the sandbox for {path}: {system text}".
Result<void> grant_folder_access(const std::filesystem::path& path, std::string_view sid,
                                 bool allow, std::uint32_t rights, bool inherit);

// Runs `command` (program, then its arguments) under `policy` and waits for
// it, with the caller's standard streams, folder and environment, and with
// a new session key ring of its own. A program
// without '/' is searched for in the absolute entries of PATH. Returns its
// exit code (128 + signal when a signal ended it). When it ends, everything
// it started is ended too; so is everything when the caller is killed.
// Each failing step gives "{step} failed ({os text})".
//
// Must be called in a single-threaded process (user namespaces need it): at
// the very start of main, or, in the desktop program, from its
// pre-initialisers, before the program's static objects are built and
// before the C library's own start has run (the launcher adopts only the
// environment), so it relies on neither.
Result<int> run_confined(const SandboxPolicy& policy, const std::vector<std::string>& command);

}  // namespace tarnix::platform
