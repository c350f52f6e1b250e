/*
 * Reaches files by walking down from a folder one name at a time, refusing links on the way,
 * instead of handing a whole path to Windows. Functions taking an `Fd` start at a folder that is
 * already open; those taking two paths first reduce the second to a relative one and open the
 * first as an anchor. Both routes meet in open_raw_beneath, which opens each name through
 * open_raw. Windows calls here still go by path, so the handle of a parent folder has to stay open
 * until the last call on a path built from it has returned.
 */
#include "platform/files.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/folder_listing.hpp"
#include "platform/windows/file_support.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace fs = std::filesystem;
namespace {

using win::final_path;
// What both sides of the file layer share.
using namespace win_files;

// A folder held as an anchor cannot be renamed or removed meanwhile.
constexpr DWORD kShareAnchor = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Compares by the system's ordinal, locale-independent case rules, as file names are compared. The
// lengths are passed because a view need not end in a NUL.
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Opens `path` with no reparse point followed at its last name; the
// error code on failure.
std::expected<win::Handle, DWORD> open_raw(const std::wstring& path, Access access) {
  // These values fit an existing entry, and the switch changes only what differs. The reparse flag
  // opens a link itself instead of its target, which lets the attribute check below see it. It
  // acts on the last name alone, so folders above must be checked by the caller.
  DWORD desired = 0, share = kShareAll, disposition = OPEN_EXISTING;
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  switch (access) {
    case Access::read:
      desired = GENERIC_READ;
      // CreateFileW opens a folder only with this flag, so a read can also end in a folder's
      // handle.
      flags |= FILE_FLAG_BACKUP_SEMANTICS;
      break;
    case Access::write:
      desired = GENERIC_WRITE;
      break;
    case Access::update:
      desired = GENERIC_READ | GENERIC_WRITE;
      break;
    case Access::create:
      desired = GENERIC_WRITE;
      // CREATE_NEW fails when the name is taken, so an entry that already exists is neither opened
      // nor emptied.
      disposition = CREATE_NEW;
      break;
    case Access::folder:
    case Access::list:
      desired = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
      // Renaming or removing a folder needs DELETE access, which this mode denies to others while
      // the handle lives. For the same reason the open fails with a sharing violation if someone
      // already holds the folder with that access.
      share = kShareAnchor;
      flags |= FILE_FLAG_BACKUP_SEMANTICS;
      break;
  }
  win::Handle h(::CreateFileW(path.c_str(), desired, share, nullptr, disposition, flags, nullptr));
  if (!h) return std::unexpected(::GetLastError());
  // Attributes come from the handle, not from a second look at the path, so they describe the very
  // entry that was opened.
  const auto facts = facts_of(h.get());
  if (!facts) return std::unexpected(::GetLastError());
  // A link is never followed, not even as the last name.
  if (is_link(facts->attributes)) return std::unexpected(DWORD{ERROR_CANT_RESOLVE_FILENAME});
  const bool want_folder = access == Access::folder || access == Access::list;
  if (want_folder && !is_folder(facts->attributes)) return std::unexpected(DWORD{ERROR_DIRECTORY});
  const bool writes =
      access == Access::write || access == Access::update || access == Access::create;
  if (writes && is_folder(facts->attributes)) {
    return std::unexpected(DWORD{ERROR_ACCESS_DENIED});
  }
  return h;
}

// `relative` checked to stay beneath its folder: no root, no drive, no `..`
// above the start. The names in order.
std::expected<std::vector<std::wstring>, DWORD> beneath_names(const fs::path& relative) {
  // Both parts are tested because `C:x` has a drive but no root, and `\x` a root but no drive;
  // joining either to a folder would leave it.
  if (relative.has_root_name() || relative.has_root_directory()) {
    return std::unexpected(DWORD{ERROR_NOT_SAME_DEVICE});
  }
  std::vector<std::wstring> names;
  // Normalizing first folds inner `..` away: `a\..\b` gives just `b`, while `a\..\..\b` becomes
  // `..\b`, whose leading `..` meets an empty list and is refused. An empty path or `.` yields no
  // names, which callers take as the folder itself.
  for (const auto& part : relative.lexically_normal()) {
    const std::wstring name = part.wstring();
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (names.empty()) return std::unexpected(DWORD{ERROR_NOT_SAME_DEVICE});
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  return names;
}

// Opens `relative` beneath the open folder `folder`: each folder on the way
// is opened in turn, refused when it is a link, and held until the end so
// that none of them can be renamed or swapped meanwhile.
std::expected<win::Handle, DWORD> open_raw_beneath(HANDLE folder, const fs::path& relative,
                                                   Access access) {
  const auto names = beneath_names(relative);
  if (!names) return std::unexpected(names.error());
  // The path is asked of the handle, so it is where the folder is now, whatever path it was opened
  // by.
  auto base = final_path(folder);
  if (!base) return std::unexpected(::GetLastError());
  std::vector<win::Handle> held;
  std::wstring path = *base;
  if (names->empty()) return open_raw(path, access);
  // For `a\b\c.txt` this opens `a`, then `a\b`, and leaves `c.txt` for the final open with the
  // caller's access. Each folder is pinned before the next path through it is used, so a name
  // already checked cannot turn into a link afterwards.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    // A drive's root already ends in a backslash, other folders do not.
    if (!path.ends_with(L'\\')) path += L'\\';
    path += (*names)[i];
    auto step = open_raw(path, Access::folder);
    if (!step) return std::unexpected(step.error());
    held.push_back(std::move(*step));
  }
  if (!path.ends_with(L'\\')) path += L'\\';
  path += names->back();
  return open_raw(path, access);
}

// `path` relative to `folder` (names compared without case), refused when
// it is not lexically inside.
std::expected<fs::path, DWORD> relative_inside(const fs::path& folder, const fs::path& path) {
  const fs::path f = folder.lexically_normal();
  const fs::path p = path.lexically_normal();
  auto fi = f.begin();
  auto pi = p.begin();
  // Whole names are compared, so `C:\work` does not contain `C:\workshop`. With folder `C:\work`
  // and path `c:\Work\a\b.txt`, three parts match (drive, root, `work`) and `a\b.txt` remains. A
  // trailing separator in `folder` shows up as an empty last part, which ends the loop.
  for (; fi != f.end() && !fi->empty(); ++fi, ++pi) {
    if (pi == p.end() || !equal_ignoring_case(fi->wstring(), pi->wstring())) {
      return std::unexpected(DWORD{ERROR_NOT_SAME_DEVICE});
    }
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) rest /= *pi;
  }
  // The folder itself comes back as `.`, never as an empty path; checked_inside tests for exactly
  // that value.
  return rest.empty() ? fs::path(".") : rest;
}

// The handle of `path` inside `folder`; a file that is no longer at `path`
// once it is open (a folder above it was swapped) is refused.
std::expected<win::Handle, DWORD> checked_inside(const fs::path& folder, const fs::path& path,
                                                 Access access) {
  const auto relative = relative_inside(folder, path);
  if (!relative) return std::unexpected(relative.error());
  // Opened without the reparse flag, so `folder` itself may be a link and is followed. Links are
  // refused only below it.
  win::Handle anchor(::CreateFileW(win::wpath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                   kShareAnchor, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
  if (!anchor) return std::unexpected(::GetLastError());
  auto file = open_raw_beneath(anchor.get(), *relative, access);
  if (!file) return file;
  const auto base = final_path(anchor.get());
  const auto now = final_path(file->get());
  if (base && now) {
    // Appending `.` would leave a trailing separator after normalizing and make equal folders
    // differ, hence the separate case.
    fs::path expected = *relative == "." ? fs::path(*base) : fs::path(*base) / *relative;
    if (!equal_ignoring_case(expected.lexically_normal().wstring(),
                             fs::path(*now).lexically_normal().wstring())) {
      return std::unexpected(DWORD{ERROR_FILE_INVALID});
    }
  }
  return file;
}

// Hands ownership from the handle to the `Fd`: release() comes first so that the two do not both
// close it. An error code passes through as a failure.
Result<Fd> as_fd(std::expected<win::Handle, DWORD> opened) {
  if (!opened) return fail(win::error(opened.error()));
  Fd fd = win::adopt(opened->release());
  if (!fd) return fail(win::error(ERROR_TOO_MANY_OPEN_FILES));
  return fd;
}

// Splits `a\b\c.txt` into `a\b` and `c.txt`; a single name gives an empty parent, meaning the
// start folder. Paths ending in a separator, `.` or `..` name no entry of their own and are
// refused.
Result<std::pair<fs::path, std::wstring>> split_last(const fs::path& relative) {
  fs::path normal = relative.lexically_normal();
  std::wstring name = normal.filename().wstring();
  if (name.empty() || name == L"." || name == L"..") return fail(win::error(ERROR_INVALID_NAME));
  return std::pair{normal.parent_path(), std::move(name)};
}

// Empties the open file and writes `bytes` into it from the start.
Result<void> rewrite(HANDLE h, std::string_view bytes) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return fail("not a regular file");
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the pointer must go to the start first: with the
  // pointer at 4, a 10-byte file would keep 4 old bytes.
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    return fail(win::last_error());
  }
  if (!write_handle(h, bytes)) return fail(win::last_error());
  // Success is reported only once the system has flushed its buffers for the file.
  if (!::FlushFileBuffers(h)) return fail(win::last_error());
  return {};
}

// Writes `name` in the open folder `parent`: an existing file in place, a
// missing one created.
Result<void> write_in(HANDLE parent, const std::wstring& name, std::string_view bytes) {
  auto opened = open_raw_beneath(parent, fs::path(name), Access::write);
  // The file can appear or vanish between two opens. If it is missing, creation is tried; if
  // someone else created it first, it is opened for writing again. Should it be gone once more,
  // the round repeats, three times at most, and any other error ends the loop at once.
  for (int attempt = 0; !opened && opened.error() == ERROR_FILE_NOT_FOUND && attempt < 3;
       ++attempt) {
    opened = open_raw_beneath(parent, fs::path(name), Access::create);
    if (!opened && opened.error() == ERROR_FILE_EXISTS) {
      opened = open_raw_beneath(parent, fs::path(name), Access::write);
    }
  }
  if (!opened) return fail(win::error(opened.error()));
  return rewrite(opened->get(), bytes);
}

}  // namespace

// The last name may be a link here and is followed, in contrast to open_folder_no_links. The share
// mode keeps the folder from being renamed or removed for as long as the returned `Fd` is open.
Result<Fd> open_folder(const fs::path& path) {
  win::Handle h(::CreateFileW(
      win::wpath(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
      kShareAnchor, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return fail(win::last_error());
  const auto facts = facts_of(h.get());
  if (!facts) return fail(win::last_error());
  if (!is_folder(facts->attributes)) return fail(win::error(ERROR_DIRECTORY));
  return as_fd(std::move(h));
}

// For `C:\a\b` this opens `C:\`, then `a`, then `b`. A relative path is refused because it has no
// root to start the walk from.
Result<Fd> open_folder_no_links(const fs::path& path) {
  if (!path.is_absolute()) return fail(win::error(ERROR_BAD_PATHNAME));
  // The drive or share is opened as it is; each name below it is opened in
  // turn and refused when it is a link.
  auto root = open_raw(win::wpath(path.root_path()), Access::folder);
  if (!root) return fail(win::error(root.error()));
  return as_fd(open_raw_beneath(root->get(), path.relative_path(), Access::folder));
}

Result<Fd> open_beneath(const Fd& folder, const fs::path& relative, Access access) {
  return as_fd(open_raw_beneath(win::handle_of(folder), relative, access));
}

// Goes down one level per name and returns the deepest folder, open. Folders made before a failure
// stay in place.
Result<Fd> create_folders_beneath(const Fd& folder, const fs::path& relative) {
  const auto names = beneath_names(relative);
  if (!names) return fail(win::error(names.error()));
  // With `.` this yields a second handle to the same folder, so `current` can be replaced in the
  // loop while the caller's `folder` stays untouched.
  Fd current = TRY(open_beneath(folder, ".", Access::folder));
  for (const auto& name : *names) {
    const auto base = final_path(win::handle_of(current));
    if (!base) return fail(win::last_error());
    const fs::path next = fs::path(*base) / name;
    // An existing name is accepted whatever it is; the open below then fails if it is a file or a
    // link. `current` keeps the parent pinned until its child has been opened.
    if (!::CreateDirectoryW(win::wpath(next).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(win::last_error());
    }
    current = TRY(open_beneath(current, fs::path(name), Access::folder));
  }
  return current;
}

Result<void> write_beneath(const Fd& folder, const fs::path& relative, std::string_view bytes) {
  const auto split = TRY(split_last(relative));
  // `parent` must outlive the write, since write_in builds its path from this handle.
  const Fd parent = TRY(open_beneath(folder, split.first, Access::folder));
  return write_in(win::handle_of(parent), split.second, bytes);
}

Result<void> remove_beneath(const Fd& folder, const fs::path& relative) {
  const auto split = TRY(split_last(relative));
  const Fd parent = TRY(open_beneath(folder, split.first, Access::folder));
  // Removal goes by path, so `parent` stays open across it to keep that path pointing at the same
  // folder.
  const auto base = final_path(win::handle_of(parent));
  if (!base) return fail(win::last_error());
  return remove_file(fs::path(*base) / split.second);
}

Result<void> rewrite_open_file(const Fd& file, std::string_view bytes) {
  return rewrite(win::handle_of(file), bytes);
}

// Removes `name` only while it still denotes the file open as `file`, judged by volume serial
// number and file index instead of by name.
Result<void> remove_if_same(const Fd& folder, const std::string& name, const Fd& file) {
  BY_HANDLE_FILE_INFORMATION held;
  if (!::GetFileInformationByHandle(win::handle_of(file), &held)) return fail(win::last_error());
  const auto names = beneath_names(fs::path(win::wide(name)));
  // Exactly one name is allowed: `a\b` gives two and `.` gives none, and both are refused.
  if (!names || names->size() != 1) return fail(win::error(ERROR_INVALID_NAME));
  const auto base = final_path(win::handle_of(folder));
  if (!base) return fail(win::last_error());
  // The entry is opened itself (a link is not followed), then compared and
  // removed through that one handle, so that nothing put there meanwhile is
  // removed.
  win::Handle named(::CreateFileW(win::wpath(fs::path(*base) / names->front()).c_str(),
                                  DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  if (!named) return fail(win::last_error());
  BY_HANDLE_FILE_INFORMATION now;
  if (!::GetFileInformationByHandle(named.get(), &now)) return fail(win::last_error());
  if (now.dwVolumeSerialNumber != held.dwVolumeSerialNumber ||
      now.nFileIndexHigh != held.nFileIndexHigh || now.nFileIndexLow != held.nFileIndexLow) {
    return fail(win::error(ERROR_FILE_INVALID));
  }
  // With POSIX semantics the name goes away once `named` closes, even though `file` still has the
  // file open.
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (::SetFileInformationByHandle(named.get(), kFileDispositionInfoEx, &flags, sizeof flags)) {
    return {};
  }
  // Reached when the extended request is rejected, as on file systems without it. With this older
  // form the name can linger until the last open handle to the file is closed.
  FILE_DISPOSITION_INFO gone{TRUE};
  if (!::SetFileInformationByHandle(named.get(), FileDispositionInfo, &gone, sizeof gone)) {
    return fail(win::last_error());
  }
  return {};
}

Result<Fd> open_inside(const fs::path& folder, const fs::path& path, Access access) {
  return as_fd(checked_inside(folder, path, access));
}

CappedRead read_capped_inside(const fs::path& folder, const fs::path& path, std::uintmax_t limit) {
  auto file = checked_inside(folder, path, Access::read);
  if (!file) return os_failure(file.error());
  Fd fd = win::adopt(file->release());
  if (!fd) return os_failure(ERROR_TOO_MANY_OPEN_FILES);
  return read_capped(fd, limit);
}

Result<void> create_folders_inside(const fs::path& folder, const fs::path& path) {
  auto relative = relative_inside(folder, path);
  if (!relative) return fail(win::error(relative.error()));
  // The base folder must already exist; only the folders below it are created.
  const Fd anchor = TRY(open_folder(folder));
  TRY(create_folders_beneath(anchor, *relative));
  return {};
}

Result<void> write_inside(const fs::path& folder, const fs::path& path, std::string_view bytes,
                          CreateFolders create_folders) {
  const auto split = TRY(split_last(path));
  if (create_folders == CreateFolders::Yes) TRY(create_folders_inside(folder, split.first));
  // The parent is looked up from the start even after the folders were just created, because that
  // call gives back no handle. A `path` equal to `folder` is refused here, as its parent lies
  // outside.
  const auto parent = checked_inside(folder, split.first, Access::folder);
  if (!parent) return fail(win::error(parent.error()));
  return write_in(parent->get(), split.second, bytes);
}

Result<void> create_inside(const fs::path& folder, const fs::path& path, std::string_view bytes) {
  const auto split = TRY(split_last(path));
  const auto parent = checked_inside(folder, split.first, Access::folder);
  if (!parent) return fail(win::error(parent.error()));
  auto created = open_raw_beneath(parent->get(), fs::path(split.second), Access::create);
  if (!created &&
      (created.error() == ERROR_FILE_EXISTS || created.error() == ERROR_ALREADY_EXISTS)) {
    // A name already taken gets its own code, so that a caller can tell it from other failures.
    return fail_code(kFileExists, win::error_text(created.error()));
  }
  if (!created) return fail(win::error(created.error()));
  return rewrite(created->get(), bytes);
}

Result<std::vector<FolderEntry>> list_inside(const fs::path& folder, const fs::path& path) {
  auto opened = checked_inside(folder, path, Access::list);
  if (!opened) return fail(win::error(opened.error()));
  // The handle moves into the listing, which keeps the folder pinned until its entries are read.
  auto listed = TRY(list_open_folder(TRY(as_fd(std::move(*opened)))));
  std::vector<FolderEntry> entries;
  entries.reserve(listed.size());
  for (auto& e : listed) entries.push_back({std::move(e.name), e.kind == EntryKind::Folder});
  return entries;
}

Result<void> remove_inside(const fs::path& folder, const fs::path& path) {
  const auto split = TRY(split_last(path));
  const auto parent = checked_inside(folder, split.first, Access::folder);
  if (!parent) return fail(win::error(parent.error()));
  const auto base = final_path(parent->get());
  if (!base) return fail(win::last_error());
  return remove_file(fs::path(*base) / split.second);
}

}  // namespace tarnix::platform
