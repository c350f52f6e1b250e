/*
 * Finds, flushes, swaps and starts program files, the steps by which a running program can be
 * replaced on disk and run anew. The functions share no state and report failures as values.
 */
#include "platform/program_image.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/os_error.hpp"

namespace tarnix::platform {

Result<std::filesystem::path> running_program() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(error_code_text(ec));
  // Once the file has been renamed over, the kernel reports the old one as
  // "PATH (deleted)"; the path is still the program's place.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = exe.string();
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

Result<void> flush_to_disk(const std::filesystem::path& path) {
  // fsync works on a read-only descriptor, and a directory can be opened this way too. With
  // O_NOFOLLOW a symbolic link as last component is an error.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(last_os_error());
  int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  int code = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error(code));
  return {};
}

Result<void> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Swaps the two names in one atomic step, so both must exist and neither is ever absent.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  int code = errno;
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
    return fail_code(kUnsupported, os_error_text(code));
  }
  return fail(os_error_text(code));
}

Error exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  // Pointers are taken only once owned is complete, since growing it could move the strings. execv
  // returns only on failure, so a returned Error always means the old program still runs.
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return last_os_error();
}

}  // namespace tarnix::platform
