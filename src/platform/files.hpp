#pragma once
// Files as the program touches them: whole-file writes that never leave a
// half-written target behind, private folders for the program's own data,
// the one capped reader that never blocks on a pipe or a device, and files
// opened, created and removed beneath an open folder without a second path
// look-up, so that a link or a swapped folder cannot send them elsewhere.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace tarnix::platform {

// Writes `bytes` to a new file with a unique name beside `target` (hidden,
// never ending in the target's extension), flushes it to disk, gives it
// `mode`, and renames it over `target`. The writer holds a lock on its
// temporary file while it lives; temporary files of the same target whose
// writer is gone (an interrupted save) are removed first. On any failure the
// temporary file is removed and `target` is left as it was. Errors are
// operating-system texts "{message} (os error {code})".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               unsigned mode = 0600);

// Removes the temporary files that write_file_atomic left in `dir` when its
// writer was ended before the rename, for every target in the folder. A
// temporary file whose writer still runs is never touched.
void remove_stale_temp_files(const std::filesystem::path& dir);

// Whether `name` is the name of one of write_file_atomic's temporary files.
bool is_temp_file_name(std::string_view name);

// Creates `dir` and any missing parents; folders created here get mode 0700.
// An existing folder is left as it is.
Result<void> create_private_dir(const std::filesystem::path& dir);

// Why a capped read gave no bytes.
struct ReadFailure {
  enum class Kind {
    os,           // opening or reading failed: `code` is the system's error code
    folder,       // the path names a folder
    not_regular,  // a pipe, a device or a socket: never read
    too_large,    // more than the limit: `size` is the size seen
  };
  Kind kind = Kind::os;
  int code = 0;
  std::uintmax_t size = 0;
};
using CappedRead = std::expected<std::string, ReadFailure>;

// The whole content of the open file `file`, when it is a regular file (the
// type is taken from the descriptor itself) of at most `limit` bytes. Reads
// at most one byte past the limit, so a file that grows meanwhile is refused
// too, with the larger of its size and what was read.
CappedRead read_capped(const Fd& file, std::uintmax_t limit);

// Opens `path` (links followed) without blocking, so that a pipe or device
// put in its place cannot hold the caller, then reads it as read_capped.
CappedRead read_file_capped(const std::filesystem::path& path, std::uintmax_t limit);

// The whole content of a regular file (links followed), or nothing when it
// is missing, unreadable, or not a regular file (a folder, a pipe or a
// device is never read, so a pipe cannot block the caller).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Removes one file (not a folder). A missing file is an error like any other.
Result<void> remove_file(const std::filesystem::path& path);

// ---- Beneath an open folder ----
//
// Paths given to these functions are relative to the folder descriptor and
// are resolved by the kernel strictly beneath it: no component may be a
// symbolic link, `..` may not climb above the folder, and an absolute path
// is refused. A caller that follows links resolves them itself first.

// Opens a folder as the anchor of the calls below (links followed).
Result<Fd> open_folder(const std::filesystem::path& path);

// Opens the folder at the absolute `path` as an anchor without following a
// link in any of its components, so that it is the folder the path named
// when it was canonical.
Result<Fd> open_folder_no_links(const std::filesystem::path& path);

enum class Access {
  read,    // reading, without blocking on a pipe or a device
  write,   // writing an existing file in place (not emptied yet)
  update,  // reading an existing file, then rewriting it in place
  create,  // creating a new file, which must not exist (mode 0666 less the umask)
  folder,  // a folder, as the anchor of further calls
  list,    // a folder whose entries are read
};

// Opens `relative` beneath `folder`. Errors are operating-system texts.
Result<Fd> open_beneath(const Fd& folder, const std::filesystem::path& relative, Access access);

// Opens the folder `relative` beneath `folder`, creating it and every
// missing folder above it (mode 0777 less the umask), each one relative to
// the descriptor of the one above.
Result<Fd> create_folders_beneath(const Fd& folder, const std::filesystem::path& relative);

// The regular file `relative` beneath `folder` made to hold exactly `bytes`:
// an existing file is opened for writing, emptied and rewritten in place (its
// mode, owner, links and attributes stay), a missing one is created. The
// folder it is in must exist. A file that is not a regular file is refused
// without being opened for writing.
Result<void> write_beneath(const Fd& folder, const std::filesystem::path& relative,
                           std::string_view bytes);

// Removes the file `relative` beneath `folder`, relative to its own folder's
// descriptor.
Result<void> remove_beneath(const Fd& folder, const std::filesystem::path& relative);

// Empties the open regular file `file` (opened for update) and writes
// `bytes` into it from the start, in place: its mode, owner, links and
// attributes stay.
Result<void> rewrite_open_file(const Fd& file, std::string_view bytes);

// Removes the entry `name` of the open folder `folder` when it is still the
// open file `file` (the same file, not a link to it); a file put under that
// name meanwhile is refused (ESTALE) and stays.
Result<void> remove_if_same(const Fd& folder, const std::string& name, const Fd& file);

// ---- Inside a folder, by absolute path ----
//
// `path` is an absolute path lexically inside `folder` (as the project
// path checks give it, links already resolved). The folder is opened, the
// rest is opened beneath it as above, and the opened file must still be at
// `path` (a folder swapped in between is refused).

Result<Fd> open_inside(const std::filesystem::path& folder, const std::filesystem::path& path,
                       Access access);

// read_capped of the regular file at `path` inside `folder`.
CappedRead read_capped_inside(const std::filesystem::path& folder,
                              const std::filesystem::path& path, std::uintmax_t limit);

// Whether write_inside first creates the missing folders above the file.
enum class CreateFolders : bool { No, Yes };

// write_beneath for `path` inside `folder`, with CreateFolders::Yes after
// creating the folders above it that are missing.
Result<void> write_inside(const std::filesystem::path& folder, const std::filesystem::path& path,
                          std::string_view bytes, CreateFolders create_folders = CreateFolders::No);

// The code of create_inside's failure when something is at the path already.
inline constexpr base::ErrorCode kFileExists{"file_exists"};

// Creates the regular file at `path` inside `folder`, which must not exist
// yet, and writes `bytes` into it. Anything at the path already (a file of
// any kind, a folder, a link) fails with kFileExists and stays as it is. The
// folder it is in must exist.
Result<void> create_inside(const std::filesystem::path& folder, const std::filesystem::path& path,
                           std::string_view bytes);

// Creates the folder `path` inside `folder` with its missing parents.
Result<void> create_folders_inside(const std::filesystem::path& folder,
                                   const std::filesystem::path& path);

struct FolderEntry {
  std::string name;
  bool folder = false;  // a real folder; a link to one is not
};

// The entries of the folder at `path` inside `folder`, read through its
// descriptor (no `.` and `..`). Entries whose type cannot be read are left
// out.
Result<std::vector<FolderEntry>> list_inside(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

// Removes the file at `path` inside `folder`.
Result<void> remove_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The path of the existing file `path` with every link resolved, as the
// system names it: on Windows the final path of an open handle (in
// extended-length form, with the names' own case). Sets `ec` on failure.
std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec);

// The path the kernel gives for an open descriptor now (where the file is
// after any renames), or nothing when it has none (a removed file).
std::optional<std::filesystem::path> descriptor_path(const Fd& file);

}  // namespace tarnix::platform
