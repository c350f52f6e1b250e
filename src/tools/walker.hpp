#pragma once
// The project walker shared by the file-search tools and the project file
// list: depth first in the order the file system lists each folder, links
// never followed, hidden entries and ignored paths left out, and the folders
// .git, node_modules, target and vendor never entered.
//
// Ignore files: `.ignore` everywhere; inside a git repository (a folder
// holding `.git`, at or above) also `.gitignore`, the repository's
// info/exclude and the person's global git excludes. Those of the folders
// above the start path count too. `.ignore` outranks `.gitignore`, which
// outranks the exclude file, which outranks the global excludes; within one
// kind the deeper file decides first. The start path itself is never left
// out.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/task_pool.hpp"

namespace tarnix::tools {

enum class EntryType { File, Folder, Link, Other };

struct WalkEntry {
  std::filesystem::path path;  // the start path, or beneath it
  EntryType type = EntryType::Other;
  std::size_t depth = 0;  // 0 for the start path
};

// A walk entry with its path as text, for walks that look at many entries.
struct WalkText {
  std::string path;
  EntryType type = EntryType::Other;
  std::size_t depth = 0;
};

// False for a folder named exactly .git, node_modules, target or vendor.
bool keep_walk_entry(const WalkEntry& entry);

// With a pool, folders are listed ahead of the walk by a few of its tasks;
// without one the walk lists every folder itself. The entries come in the
// same order either way.
class ProjectWalker {
 public:
  explicit ProjectWalker(const std::filesystem::path& start, TaskPool* pool = nullptr);
  ~ProjectWalker();
  ProjectWalker(ProjectWalker&&) noexcept;
  ProjectWalker& operator=(ProjectWalker&&) noexcept;

  // The next entry, or nothing at the end. The start path comes first (a
  // file start yields only itself); entries that cannot be read, and the
  // contents of folders that cannot be listed, are passed over.
  std::optional<WalkEntry> next();
  // next(), with the path as text.
  std::optional<WalkText> next_text();

  // Why the start folder could not be listed (the system's text), once the
  // start has been yielded; nothing when it could, or is no folder.
  const std::optional<std::string>& start_failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

ProjectWalker new_project_walker(const std::filesystem::path& start, TaskPool* pool = nullptr);

}  // namespace tarnix::tools
