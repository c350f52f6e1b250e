#include "platform/files.hpp"

#include "base/os_error.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tarnix::platform {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               unsigned mode) {
  const std::filesystem::path dir = target.parent_path();
  // The temporary name carries at most 200 bytes of the target's name, so
  // that it stays within the file system's name limit for any target.
  const std::string stem = target.filename().string().substr(0, 200);
  std::string tmpl = (dir / ("." + stem + ".tmp-XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');

  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));

  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(name.data());
    return fail(os_error(code));
  };
  if (!write_all(fd, bytes)) return abandon(errno);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(name.data());
    return fail(os_error(code));
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(name.data());
    return fail(os_error(code));
  }
  sync_dir(dir);
  return {};
}

Result<void> create_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return fail(os_error(errno));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_private_dir(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};  // made by someone else meanwhile
    return fail(os_error(errno));
  }
  // mkdir applies the umask; make sure the folder really is private.
  ::chmod(dir.c_str(), 0700);
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace tarnix::platform
