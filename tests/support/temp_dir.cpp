/*
 * Gives a test a randomly named folder under the system's temporary directory, lets it write and
 * read files there, and deletes the tree on destruction. Construction either creates the folder or
 * throws, so the other methods can rely on its path. Clean-up ignores file system errors, since a
 * destructor must not throw.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/system_rules.hpp"

namespace tarnix::testing {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "tarnix-test-";
    // sizeof counts the closing NUL, so the modulus is 63 - 1 = 62 and the index stays within 0 to
    // 61.
    for (int i = 0; i < 6; ++i) name.push_back(kChars[random() % (sizeof kChars - 1)]);
    std::error_code ec;
    if (fs::create_directory(base / name, ec)) {
      path_ = base / name;
      fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, ec);
      return;
    }
    // A folder already using the name gives false without an error, and another name is tried; a
    // real error ends the search.
    if (ec) throw std::runtime_error("could not create a folder in " + base.string());
  }
  throw std::runtime_error("could not create a unique folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write access so that read-only fixtures can be removed too.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Changing permissions follows links, so links are skipped: a target may lie outside this
    // tree. The change precedes the iterator's advance, which can then enter the folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  auto full = path_ / platform::text_path(relative);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("could not write " + full.string());
  return full;
}

// A missing file gives "", just as an empty one does.
std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(path_ / platform::text_path(relative), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned file_mode(const std::filesystem::path& p) {
  std::error_code ec;
  const auto status = std::filesystem::status(p, ec);
  // Without this return, the unknown permissions of a failed status would be masked to 07777.
  if (ec) return 0;
  return static_cast<unsigned>(status.permissions()) & 07777;
}

}  // namespace tarnix::testing
