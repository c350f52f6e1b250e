/*
 * Reads, replaces, creates and removes files, mostly through descriptors, so that later steps act
 * on the folder or file that was opened instead of looking up its path again. The "beneath"
 * functions take an open folder and a relative path, which open_raw has the kernel resolve; the
 * "inside" functions take two paths and pass relative_inside and checked_inside first. Names are
 * changed from the descriptor of their parent, after split_last has cut the path.
 * write_file_atomic works apart from these, with a locked temporary file, and that lock is what
 * remove_if_stale tests before it deletes leftovers.
 */
#include "platform/files.hpp"

#include "platform/folder_listing.hpp"
#include "platform/os_error.hpp"
#include "platform/temp_file_names.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace tarnix::platform {
namespace fs = std::filesystem;
namespace {

// Leaves the reason for a failure in errno, which is why a write that takes nothing sets EIO
// itself.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  std::array<unsigned char, kTempSuffixLength> raw{};
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    // Uniqueness comes from O_EXCL; the randomness only makes clashes rare.
    const auto seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::clock());
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(seed >> i);
  }
  return temp_suffix(raw);
}

// Removes the temporary file `name` in `dir` when no writer holds its lock.
void remove_if_stale(int dir, const std::string& name) {
  // O_NONBLOCK keeps a pipe of this name from holding the open, and O_NOFOLLOW refuses a link.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat held, named;
  // The name is looked up again after the lock is won: meanwhile the writer may have renamed its
  // file and another may have taken the name. Only the very file that is locked may be unlinked.
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink > 0 &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    ::unlinkat(dir, name.c_str(), 0);
  }
  ::close(fd);
}

// Calls `remove_if_stale` for every temporary name in `dir` that starts with
// `prefix` (empty: every temporary name).
void clean_temp_files(int dir_fd, const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  // Names are collected first and removed afterwards, so the folder does not change under the
  // iterator.
  std::vector<std::string> found;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && is_temp_file_name(name)) found.push_back(std::move(name));
  }
  for (const auto& name : found) remove_if_stale(dir_fd, name);
}

std::uintmax_t one_past(std::uintmax_t limit) {
  // At the largest value, adding 1 would wrap to 0 and read_capped would read nothing.
  return limit == std::numeric_limits<std::uintmax_t>::max() ? limit : limit + 1;
}

std::unexpected<ReadFailure> os_failure(int code) {
  return std::unexpected(ReadFailure{ReadFailure::Kind::os, code, 0});
}

long openat2_call(int dir, const char* path, std::uint64_t flags, std::uint64_t mode,
                  std::uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.mode = mode;
  how.resolve = resolve;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the look-up; the kernel asks to retry.
    if (fd < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return fd;
  }
}

// openat2 beneath `dir`; the descriptor, or -errno.
int open_raw(int dir, const fs::path& relative, Access access) {
  std::uint64_t flags = O_CLOEXEC | O_NOCTTY;
  std::uint64_t mode = 0;
  switch (access) {
    case Access::read:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case Access::write:
      // Without O_NONBLOCK a pipe with no reader would hold the open.
      flags |= O_WRONLY | O_NONBLOCK;
      break;
    case Access::update:
      flags |= O_RDWR | O_NONBLOCK;
      break;
    case Access::create:
      // O_EXCL turns an existing name into EEXIST, which write_in and create_inside both rely on.
      // The umask still takes bits away from 0666.
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      mode = 0666;
      break;
    case Access::folder:
      // Assigned, not added: openat2 rejects O_PATH together with flags such as O_NOCTTY. An
      // O_PATH descriptor serves as a starting point for look-ups but cannot be read, so `list`
      // opens with O_RDONLY.
      flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
      break;
    case Access::list:
      flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
      break;
  }
  // openat2 fails on an empty path, so "." stands for `dir` itself. The resolve flags refuse a
  // path that leaves `dir` and a symbolic link in any position, the last name included.
  const std::string text = relative.empty() ? std::string(".") : relative.string();
  const long fd = openat2_call(dir, text.c_str(), flags, mode,
                               RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

// `relative` split into the folder above its last name and that name.
Result<std::pair<fs::path, std::string>> split_last(const fs::path& relative) {
  // "a/./b" gives "a" and "b". A bare "b" gives an empty parent, which open_raw reads as ".". "a/"
  // and "a/.." have no last name to work on and give EINVAL.
  fs::path normal = relative.lexically_normal();
  std::string name = normal.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return fail(os_error(EINVAL));
  }
  return std::pair{normal.parent_path(), std::move(name)};
}

// Empties the open file and writes `bytes` into it from the start.
Result<void> rewrite(const Fd& file, std::string_view bytes) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(last_os_error());
  // Checked on the open descriptor and before the truncation, so a device or pipe is left
  // untouched.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Back to blocking writes: a regular file ignores the flag, but a full
  // disk must not turn into a short write.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  // The file is changed in place, so it keeps its inode and mode, but a failure from here on
  // leaves it cut short. Use write_file_atomic where the old content must survive a failure.
  if (::ftruncate(file.get(), 0) != 0) return fail(last_os_error());
  // Truncating does not move the position, and a descriptor from rewrite_open_file may stand
  // anywhere; writing past the start would leave a gap of zeros.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return fail(last_os_error());
  if (!write_all(file.get(), bytes)) return fail(last_os_error());
  if (::fsync(file.get()) != 0) return fail(last_os_error());
  return {};
}

// Writes `name` in the open folder `parent`: an existing file in place, a
// missing one created.
Result<void> write_in(const Fd& parent, const std::string& name, std::string_view bytes) {
  // When another writer creates or removes the file meanwhile, look again.
  int fd = open_raw(parent.get(), name, Access::write);
  // A missing file is created. If another writer was faster, EEXIST leads to opening that file,
  // and if it is gone again by then, ENOENT starts the next round. After three rounds the last
  // error stands.
  for (int attempt = 0; fd == -ENOENT && attempt < 3; ++attempt) {
    fd = open_raw(parent.get(), name, Access::create);
    if (fd == -EEXIST) fd = open_raw(parent.get(), name, Access::write);
  }
  if (fd < 0) return fail(os_error(-fd));
  return rewrite(Fd(fd), bytes);
}

// `path` relative to `folder`, refused (EXDEV) when it is not lexically
// inside.
std::expected<fs::path, int> relative_inside(const fs::path& folder, const fs::path& path) {
  // Compared name by name, not as text: for the folder "/a/b", "/a/b/c/../d" gives "d", "/a/bc" is
  // refused because "bc" is not "b", and "/a/b" itself gives ".". An empty last element, from a
  // trailing slash, is skipped on both sides.
  const fs::path f = folder.lexically_normal();
  const fs::path p = path.lexically_normal();
  auto fi = f.begin();
  auto pi = p.begin();
  for (; fi != f.end() && !fi->empty(); ++fi, ++pi) {
    if (pi == p.end() || *fi != *pi) return std::unexpected(EXDEV);
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) rest /= *pi;
  }
  return rest.empty() ? fs::path(".") : rest;
}

// The descriptor of `path` inside `folder`, or the errno value. A file that
// is no longer at `path` once it is open (a folder above it was swapped)
// gives ESTALE.
std::expected<Fd, int> checked_inside(const fs::path& folder, const fs::path& path, Access access) {
  const fs::path relative = TRY(relative_inside(folder, path));
  // Links in `folder` itself are followed here; only the part below it is held to the rules of
  // open_raw.
  Fd anchor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!anchor) return std::unexpected(errno);
  const int fd = open_raw(anchor.get(), relative, access);
  if (fd < 0) return std::unexpected(-fd);
  Fd file(fd);
  // Both names come from the kernel, with links resolved, so they can be compared. If "/l" links
  // to "/d", opening "/l/f" has the base "/d" and must end at "/d/f". The "." case is separate
  // because "/d/." and "/d" are different paths.
  const auto base = descriptor_path(anchor);
  const auto now = descriptor_path(file);
  if (base && (!now || *now != (relative == "." ? *base : *base / relative))) {
    return std::unexpected(ESTALE);
  }
  return file;
}

Result<Fd> as_result(std::expected<Fd, int> opened) {
  if (!opened) return fail(os_error(opened.error()));
  return std::move(*opened);
}

}  // namespace

// Clears up after writers that ended before their rename. The lock goes when its holder ends, so
// what such a writer left behind can be locked here.
void remove_stale_temp_files(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  clean_temp_files(fd, dir, "");
  ::close(fd);
}

// Whoever opens `target` finds the old content or the new, not a part of it. The temporary file
// lies in the same folder because a rename cannot cross filesystems.
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
  const fs::path dir = target.parent_path();
  const std::string target_name = target.filename().string();
  Fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(last_os_error());
  const std::string prefix = temp_prefix(target_name);
  // Limited to leftovers for this target, by the prefix.
  clean_temp_files(folder.get(), dir, prefix);

  // Create the temporary file and take its lock. A cleaner may have taken
  // the lock of the new file first and removed it; then try another name.
  std::string name;
  Fd file;
  for (int attempt = 0; !file; ++attempt) {
    if (attempt == 100) return fail(os_error(EEXIST));
    name = prefix + random_suffix();
    // With 0600 the content stays private to the owner until fchmod sets the wanted mode.
    file = Fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) {
      if (errno == EEXIST) continue;
      return fail(last_os_error());
    }
    struct stat st;
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) break;
    }
    // No links left means that a cleaner removed the file between its creation and the lock. The
    // reset makes the loop try another name.
    if (::fstat(file.get(), &st) != 0 || st.st_nlink == 0) file.reset();
  }

  // The code comes in as an argument, taken before unlinkat can overwrite errno.
  auto abandon = [&](int code) {
    ::unlinkat(folder.get(), name.c_str(), 0);
    return fail(os_error(code));
  };
  if (!write_all(file.get(), bytes)) return abandon(errno);
  // Done before the rename, so the target never shows the temporary mode. Unlike a mode given at
  // creation, this one is not reduced by the umask.
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return abandon(errno);
  // The data must reach the disk before the rename does, or a crash could leave the target's name
  // on an incomplete file.
  if (::fsync(file.get()) != 0) return abandon(errno);
  // Renamed while the lock is still held, so no cleaner ever sees this name
  // without a live writer behind it.
  if (::renameat(folder.get(), name.c_str(), folder.get(), target_name.c_str()) != 0) {
    return abandon(errno);
  }
  // The target is already replaced, so the lock can go. Syncing the folder makes the rename itself
  // last, and its result is not reported.
  file.reset();
  ::fsync(folder.get());
  return {};
}

// Climbs to the nearest folder that exists and creates the missing ones on the way back: with only
// "/a" present, "/a/b/c" makes "/a/b" and then "/a/b/c". Folders already there keep their mode.
Result<void> create_private_dir(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return fail(os_error(errno));
  // The root is its own parent; without the comparison the recursion would not end there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    TRY(create_private_dir(dir.parent_path()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};  // made by someone else meanwhile
    return fail(os_error(errno));
  }
  // mkdir applies the umask; make sure the folder really is private.
  ::chmod(dir.c_str(), 0700);
  return {};
}

CappedRead read_capped(const Fd& file, std::uintmax_t limit) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Kind::folder});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Kind::not_regular});
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > limit) return std::unexpected(ReadFailure{ReadFailure::Kind::too_large, 0, size});

  // Read straight into the text, one byte past the size so that the end
  // shows in the same read when the file has not grown.
  std::string data;
  // One byte more than allowed is enough to tell a file that is too large from one of exactly
  // `limit` bytes.
  const std::uintmax_t most = one_past(limit);
  std::size_t have = 0;
  // With size 10 and limit 100 the room is 11: the read returns 10 bytes, which is short, and the
  // loop ends after one call.
  std::size_t room = static_cast<std::size_t>(std::min<std::uintmax_t>(size + 1, most));
  while (have < most) {
    // Reached when the file holds more than its size said. Files in /proc may report 0, so the
    // room starts at 1 and grows to 2, 4 and so on, up to `most`.
    if (have == room) room = static_cast<std::size_t>(std::min<std::uintmax_t>(room * 2, most));
    ssize_t n = 0;
    int code = 0;
    data.resize_and_overwrite(room, [&](char* p, std::size_t) {
      n = ::read(file.get(), p + have, room - have);
      // Saved at once, before other work can change errno.
      code = errno;
      // A failed read returns -1, which must not shorten the text already read.
      return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n == 0) break;
    if (n < 0) {
      if (code == EINTR) continue;
      return os_failure(code);
    }
    const bool short_read = static_cast<std::size_t>(n) < room - have;
    have += static_cast<std::size_t>(n);
    // A regular file reads short only at its end: once the size it had is
    // read, a short read needs no second read to tell the end.
    if (short_read && have >= size) break;
  }
  data.resize(have);
  if (data.size() > limit) {
    // It grew while it was read.
    struct stat now;
    const std::uintmax_t grown =
        ::fstat(file.get(), &now) == 0 ? static_cast<std::uintmax_t>(now.st_size) : 0;
    // The count of bytes read is the lower bound, so the reported size exceeds the limit even if
    // fstat fails or the file has shrunk again.
    return std::unexpected(
        ReadFailure{ReadFailure::Kind::too_large, 0, std::max<std::uintmax_t>(grown, data.size())});
  }
  return data;
}

CappedRead read_file_capped(const fs::path& path, std::uintmax_t limit) {
  // O_NONBLOCK lets a pipe without a writer open at once, and read_capped then reports it as not
  // regular.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return os_failure(errno);
  return read_capped(file, limit);
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<Fd> open_folder(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  return fd;
}

Result<Fd> open_folder_no_links(const fs::path& path) {
  if (!path.is_absolute()) return fail(os_error(EINVAL));
  // Unlike open_folder, this refuses a link anywhere in the path. RESOLVE_BENEATH is absent
  // because it would reject an absolute path.
  const long fd = openat2_call(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0,
                               RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd < 0) return fail(last_os_error());
  return Fd(static_cast<int>(fd));
}

Result<Fd> open_beneath(const Fd& folder, const fs::path& relative, Access access) {
  const int fd = open_raw(folder.get(), relative, access);
  if (fd < 0) return fail(os_error(-fd));
  return Fd(fd);
}

Result<Fd> create_folders_beneath(const Fd& folder, const fs::path& relative) {
  Fd current = TRY(open_beneath(folder, ".", Access::folder));
  for (const auto& part : relative.lexically_normal()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // After normalising, ".." remains only at the front: "a/../../b" becomes "../b" and is
    // refused.
    if (name == ".." || name == "/") return fail(os_error(EXDEV));
    // EEXIST may also mean a file or a link of that name; opening it as a folder just below then
    // fails.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail(last_os_error());
    }
    current = TRY(open_beneath(current, name, Access::folder));
  }
  return current;
}

Result<void> write_beneath(const Fd& folder, const fs::path& relative, std::string_view bytes) {
  const auto split = TRY(split_last(relative));
  const Fd parent = TRY(open_beneath(folder, split.first, Access::folder));
  return write_in(parent, split.second, bytes);
}

Result<void> remove_beneath(const Fd& folder, const fs::path& relative) {
  const auto split = TRY(split_last(relative));
  const Fd parent = TRY(open_beneath(folder, split.first, Access::folder));
  // Without AT_REMOVEDIR this removes files and links but fails on a folder. remove_inside does
  // the same.
  if (::unlinkat(parent.get(), split.second.c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

fs::path canonical_path(const fs::path& path, std::error_code& ec) {
  return fs::canonical(path, ec);
}

Result<void> rewrite_open_file(const Fd& file, std::string_view bytes) {
  return rewrite(file, bytes);
}

Result<void> remove_if_same(const Fd& folder, const std::string& name, const Fd& file) {
  struct stat named, held;
  if (::fstat(file.get(), &held) != 0) return fail(last_os_error());
  if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(last_os_error());
  }
  // Another file has taken the name since `file` was opened, so it is left in place.
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return fail(os_error(ESTALE));
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

std::optional<fs::path> descriptor_path(const Fd& file) {
  struct stat st;
  // For an unlinked file /proc adds " (deleted)" to the path, which would pass for a real name.
  if (::fstat(file.get(), &st) != 0 || (!S_ISDIR(st.st_mode) && st.st_nlink == 0)) {
    return std::nullopt;
  }
  std::array<char, 4096> buffer;
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long path without an error, so a full buffer is treated as cut: 4095 bytes
  // pass, 4096 do not.
  if (n <= 0 || static_cast<std::size_t>(n) == buffer.size()) return std::nullopt;
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

Result<Fd> open_inside(const fs::path& folder, const fs::path& path, Access access) {
  return as_result(checked_inside(folder, path, access));
}

CappedRead read_capped_inside(const fs::path& folder, const fs::path& path, std::uintmax_t limit) {
  auto file = checked_inside(folder, path, Access::read);
  if (!file) return os_failure(file.error());
  return read_capped(*file, limit);
}

Result<void> create_folders_inside(const fs::path& folder, const fs::path& path) {
  auto relative = relative_inside(folder, path);
  if (!relative) return fail(os_error(relative.error()));
  const Fd anchor = TRY(open_folder(folder));
  TRY(create_folders_beneath(anchor, *relative));
  return {};
}

Result<void> write_inside(const fs::path& folder, const fs::path& path, std::string_view bytes,
                          CreateFolders create_folders) {
  // For the folder "/w", "/w/a/b.txt" splits into "/w/a" and "b.txt", and only the parent is
  // checked. "/w" itself splits into "/" and "w", and "/" is refused as outside.
  const auto split = TRY(split_last(path));
  // Must come first, since checked_inside can open only a folder that exists.
  if (create_folders == CreateFolders::Yes) TRY(create_folders_inside(folder, split.first));
  const Fd parent = TRY(as_result(checked_inside(folder, split.first, Access::folder)));
  return write_in(parent, split.second, bytes);
}

Result<void> create_inside(const fs::path& folder, const fs::path& path, std::string_view bytes) {
  const auto split = TRY(split_last(path));
  const Fd parent = TRY(as_result(checked_inside(folder, split.first, Access::folder)));
  const int fd = open_raw(parent.get(), split.second, Access::create);
  // An existing file gets a code of its own, so callers can tell it from other failures.
  if (fd == -EEXIST) return fail_code(kFileExists, os_error_text(EEXIST));
  if (fd < 0) return fail(os_error(-fd));
  return rewrite(Fd(fd), bytes);
}

Result<std::vector<FolderEntry>> list_inside(const fs::path& folder, const fs::path& path) {
  auto opened = checked_inside(folder, path, Access::list);
  if (!opened) return fail(os_error(opened.error()));
  auto listed = TRY(list_open_folder(std::move(*opened)));
  std::vector<FolderEntry> entries;
  entries.reserve(listed.size());
  // A link to a folder counts as no folder here, because its kind is Link.
  for (auto& e : listed) entries.push_back({std::move(e.name), e.kind == EntryKind::Folder});
  return entries;
}

Result<void> remove_inside(const fs::path& folder, const fs::path& path) {
  const auto split = TRY(split_last(path));
  const Fd parent = TRY(as_result(checked_inside(folder, split.first, Access::folder)));
  if (::unlinkat(parent.get(), split.second.c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

}  // namespace tarnix::platform
