#pragma once
// A temporary folder for one test, removed with everything inside it.

#include <filesystem>
#include <string>

namespace tarnix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (parents created) and returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// The permission bits of a file or folder (0 when it cannot be read).
unsigned file_mode(const std::filesystem::path& p);

}  // namespace tarnix::testing
