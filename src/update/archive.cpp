/*
 * Unpacks a tar archive into a folder, treating every entry as something to check before it
 * touches the disk. unpack_archive reads the headers one by one with libarchive and hands each to
 * an Unpacker, which records what it made in a map from relative path to kind. Later entries are
 * judged against that map: parents must be folders, hard links must name an earlier file, and a
 * path may not be made twice, except that a folder may be named again. After the last entry,
 * finish() must run to flush the folders; only then are the top-level names returned.
 */
#include "update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/program_image.hpp"

namespace tarnix::update {
namespace fs = std::filesystem;
namespace {

// What stands at a path already made. A hard link is recorded as a file, so a later hard link may
// name it as its source.
enum class Kind { folder, file, link };

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveFree>;

// Empty and "." parts are dropped, so "./a//b/" gives "a" and "b". A ".." part is kept, for the
// callers to judge. The views point into the given path.
std::vector<std::string_view> split_slashes(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// The entry's path as its components below the folder; nothing when it is
// absolute or takes a ".." step.
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> out;
  for (auto part : split_slashes(path)) {
    // A ".." is refused even where it would stay inside, as in "a/../b", so the joined path is the
    // one spelling used as a key.
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

// A link target is kept only when it is relative and its ".." steps all come
// first and climb no higher than the folder. Every folder on the way up is a
// real folder of the archive (no entry lies below a link), and each link on
// the way down obeys the same rule, so the target resolves inside the folder
// whatever other links it passes.
bool link_stays_inside(std::string_view target, size_t parent_depth) {
  if (target.empty() || target.starts_with('/')) return false;
  size_t climbs = 0;
  bool descended = false;
  for (auto part : split_slashes(target)) {
    if (part == "..") {
      // A ".." after a name could start from wherever a link of that name leads, so counting steps
      // would no longer prove anything.
      if (descended) return false;
      ++climbs;
    } else {
      descended = true;
    }
  }
  // For a link at "a/b/l" the depth is 2: "../../c" climbs 2 and passes, "../../../c" climbs 3 and
  // is refused.
  return climbs <= parent_depth;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

class Unpacker {
 public:
  Unpacker(const fs::path& dest, const UnpackLimits& limits) : dest_(dest), limits_(limits) {}

  // Checks run from general to specific: the path, the entry count, the folders above, then the
  // entry's own kind. An entry is added to made_ as it is created, so the map describes what is on
  // disk under dest_.
  Result<void> entry(archive* a, archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    std::string_view name = raw ? raw : "";
    auto parts = relative_components(name);
    if (!parts) return refuse("an absolute path or a \"..\" step", name);
    if (parts->empty()) return {};  // the archive's own root folder
    if (++entries_ > limits_.max_entries) return fail("The update archive holds too many entries.");
    std::string rel = join(*parts);

    // Every folder above the entry must be one this archive made, never a link or a file.
    std::vector<std::string> above;
    // For "a/b/c" this looks at "a" and then "a/b". Archives may leave out folder entries, so a
    // missing parent is made here; a later entry for that folder is then accepted as already
    // there.
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
      above.push_back((*parts)[i]);
      auto made = made_.find(join(above));
      if (made == made_.end()) {
        TRY(make_folder(join(above)));
      } else if (made->second != Kind::folder) {
        return refuse("a path through a link or a file", name);
      }
    }
    if (top_seen_.insert((*parts)[0]).second) top_.push_back((*parts)[0]);

    auto made = made_.find(rel);
    const fs::path target = dest_ / rel;
    // Asked before the file type, because a hard link entry can also report itself as a regular
    // file, and it would then be written as an empty one.
    if (const char* hard = archive_entry_hardlink(e)) {
      auto to = relative_components(hard);
      if (!to || to->empty()) return refuse("a hard link out of the folder", name);
      auto source = made_.find(join(*to));
      // Requiring a file in made_ keeps the source to something this archive unpacked, and rules
      // out folders and symbolic links.
      if (source == made_.end() || source->second != Kind::file) {
        return refuse("a hard link to no earlier file", name);
      }
      if (made != made_.end()) return refuse("a second entry of one path", name);
      std::error_code ec;
      fs::create_hard_link(dest_ / source->first, target, ec);
      if (ec) return write_failed(ec);
      made_[rel] = Kind::file;
      return {};
    }

    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        if (made != made_.end()) {
          if (made->second == Kind::folder) return {};
          return refuse("a second entry of one path", name);
        }
        return make_folder(rel);
      case AE_IFREG: {
        if (made != made_.end()) return refuse("a second entry of one path", name);
        bool executable = (archive_entry_perm(e) & 0100) != 0;
        return write_file(a, rel, executable, archive_entry_size(e));
      }
      case AE_IFLNK: {
        if (made != made_.end()) return refuse("a second entry of one path", name);
        const char* to = archive_entry_symlink(e);
        // The depth is that of the folder holding the link, hence one less than the number of
        // parts.
        if (!to || !link_stays_inside(to, parts->size() - 1)) {
          return refuse("a link that leads out of the folder", name);
        }
        std::error_code ec;
        fs::create_symlink(to, target, ec);
        if (ec) return write_failed(ec);
        made_[rel] = Kind::link;
        return {};
      }
      default:
        return refuse("an entry that is no file, folder or link", name);
    }
  }

  // Flushes the folders (files were flushed as they were written).
  Result<void> finish() {
    // An archive with no entries, or with just its root folder, ends here.
    if (top_.empty()) return fail("The update archive is empty.");
    // Flushing a folder makes the names in it durable, which covers the links too; the destination
    // itself comes last.
    for (const auto& [rel, kind] : made_) {
      if (kind != Kind::folder) continue;
      if (auto r = platform::flush_to_disk(dest_ / rel); !r) return write_failed(r.error().message);
    }
    return platform::flush_to_disk(dest_);
  }

  std::vector<std::string> top() const { return top_; }

 private:
  static std::unexpected<Error> refuse(std::string_view what, std::string_view name) {
    return fail(fmt::format("The update archive was refused: it holds {} (\"{}\").", what, name));
  }
  static std::unexpected<Error> write_failed(const std::error_code& ec) {
    return write_failed(error_code_text(ec));
  }
  static std::unexpected<Error> write_failed(const std::string& reason) {
    return fail("The update could not be unpacked: " + reason);
  }

  Result<void> make_folder(const std::string& rel) {
    std::error_code ec;
    fs::create_directory(dest_ / rel, ec);
    // Set explicitly, since the mode at creation is narrowed by the process's umask.
    if (!ec) fs::permissions(dest_ / rel, fs::perms(0755), ec);
    if (ec) return write_failed(ec);
    made_[rel] = Kind::folder;
    return {};
  }

  // Writes the current entry's data, so it must run before the next header is read. The declared
  // length is checked first, but the bytes that really arrive are counted as well, since the
  // header may not match them.
  Result<void> write_file(archive* a, const std::string& rel, bool executable, la_int64_t length) {
    const fs::path target = dest_ / rel;
    // bytes_ never exceeds max_bytes when a file starts, because going past it fails the
    // unpacking, so the subtraction cannot wrap. With a limit of 100 and 70 used, a length of 31
    // is refused before the file is created.
    if (length < 0 || static_cast<uint64_t>(length) > limits_.max_bytes - bytes_) {
      return fail("The update archive unpacks to too much data.");
    }
    la_int64_t written = 0;
    {
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      if (!out) return write_failed(os_error_text(errno));
      made_[rel] = Kind::file;
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return damaged(a);
        // Blocks must come in rising order; one that starts before the end of the last would
        // overwrite data already counted.
        if (offset < written) return damaged(a);
        // Gaps count as well as data: with 4096 written, a block of 100 bytes at offset 8192 adds
        // 4196.
        bytes_ += static_cast<uint64_t>(offset - written) + size;
        if (bytes_ > limits_.max_bytes) return fail("The update archive unpacks to too much data.");
        // Sparse files skip ahead; the gap reads back as zeros.
        if (offset > written) out.seekp(offset);
        out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
        written = offset + static_cast<la_int64_t>(size);
        if (!out) return write_failed(os_error_text(errno));
      }
      // Flushed by hand because an error while the stream closes in its destructor would go
      // unnoticed. The block then ends, closing the file before its length and mode are changed.
      out.flush();
      if (!out) return write_failed(os_error_text(errno));
    }
    std::error_code ec;
    // A file that ends in a gap still gets its full length.
    if (written < length) {
      bytes_ += static_cast<uint64_t>(length - written);
      if (bytes_ > limits_.max_bytes) return fail("The update archive unpacks to too much data.");
      fs::resize_file(target, static_cast<uintmax_t>(length), ec);
      if (ec) return write_failed(ec);
    }
    // Only the owner's execute bit is taken over from the archive; its other mode bits, such as
    // setuid, are dropped.
    fs::permissions(target, fs::perms(executable ? 0755 : 0644), ec);
    if (ec) return write_failed(ec);
    if (auto r = platform::flush_to_disk(target); !r) return write_failed(r.error().message);
    return {};
  }

  static std::unexpected<Error> damaged(archive* a) {
    const char* why = archive_error_string(a);
    return fail(fmt::format("The update archive is damaged: {}", why ? why : "unreadable data"));
  }

  fs::path dest_;
  UnpackLimits limits_;
  // Keyed by the joined path relative to dest_, with no "." or empty parts, so two spellings of
  // one path meet in the same key.
  std::map<std::string, Kind> made_;
  std::vector<std::string> top_;
  std::set<std::string> top_seen_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace

Result<std::vector<std::string>> unpack_archive(const fs::path& archive_path, const fs::path& dest,
                                                const UnpackLimits& limits) {
  Reader reader(archive_read_new());
  if (!reader) return fail("The update archive could not be opened.");
  archive* a = reader.get();
  // Only compressions built into the library: none of these starts an outside program.
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_zstd(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    const char* why = archive_error_string(a);
    return fail(
        fmt::format("The update archive could not be opened: {}", why ? why : "unknown format"));
  }
  Unpacker unpacker(dest, limits);
  while (true) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings are tolerated and the entry is used; anything worse ends the unpacking.
    if (rc < ARCHIVE_WARN) {
      const char* why = archive_error_string(a);
      return fail(
          fmt::format("The update archive is damaged: {}", why ? why : "unreadable header"));
    }
    TRY(unpacker.entry(a, entry));
  }
  TRY(unpacker.finish());
  return unpacker.top();
}

}  // namespace tarnix::update
