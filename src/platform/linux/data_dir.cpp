/*
 * Works out the user's folders from environment variables, with the account database as a fallback
 * for the home folder, and finds the path of the running program. These functions only compute
 * paths and create nothing; a failed home look-up is passed on to the caller through TRY.
 */
#include "platform/data_dir.hpp"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace tarnix::platform {
namespace {

constexpr const char* kAppId = "io.osprel.desktop";

Result<std::filesystem::path> home_dir() {
  if (const char* home = ::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  // ERANGE means the account's strings did not fit, so the buffer doubles, say from 4096 to 8192
  // bytes, and the call repeats. The strings of `entry` lie inside `buf`, which must outlive their
  // use.
  while ((rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) return fail(os_error(rc));
  // An unknown user is no error for getpwuid_r: it returns 0 and leaves `found` null.
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return fail("The home folder cannot be found: HOME is not set and the account has none.");
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> data_dir_path() {
  std::filesystem::path base;
  // Relative values are invalid for XDG variables and would depend on the
  // working folder, so the two programs could disagree.
  if (const char* xdg = ::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    base = TRY(home_dir()) / ".local" / "share";
  }
  return base / kAppId;
}

Result<std::filesystem::path> user_runtime_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    std::error_code ec;
    if (const char* dir = ::getenv(name);
        dir != nullptr && dir[0] == '/' && std::filesystem::is_directory(dir, ec)) {
      return std::filesystem::path(dir);
    }
  }
  return TRY(home_dir()) / ".cache";
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec.value()));
  return exe;
}

}  // namespace tarnix::platform
