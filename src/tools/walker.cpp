#include "tools/walker.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "tools/git_excludes.hpp"
#include "tools/ignore_rules.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

namespace {

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

EntryType type_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return EntryType::File;
    case fs::file_type::directory:
      return EntryType::Folder;
    case fs::file_type::symlink:
      return EntryType::Link;
    default:
      return EntryType::Other;
  }
}

std::size_t prefix_length(const std::string& folder) {
  return folder.ends_with('/') ? folder.size() : folder.size() + 1;
}

struct Repo {
  std::size_t prefix = 0;  // of paths below the repository's folder
  IgnoreRules exclude;     // info/exclude
  IgnoreRules global;      // the excludes file of the git configuration
};

// The repository whose work tree is `folder`; `git` is the type of its .git.
std::shared_ptr<const Repo> open_repo(const std::string& folder, EntryType git) {
  fs::path git_dir = fs::path(folder) / ".git";
  if (git == EntryType::File) {
    // A linked work tree: ".git" names the real git folder.
    const auto text = platform::read_file(git_dir);
    const auto line = text ? trim_ascii(std::string_view(*text).substr(0, text->find('\n'))) : "";
    if (line.starts_with("gitdir:"))
      git_dir = fs::path(folder) / fs::path(trim_ascii(line.substr(7)));
  }
  fs::path common = git_dir;
  if (const auto text = platform::read_file(git_dir / "commondir"))
    common = git_dir / fs::path(trim_ascii(*text));
  auto repo = std::make_shared<Repo>();
  repo->prefix = prefix_length(folder);
  if (const auto text = platform::read_file(common / "info" / "exclude"))
    repo->exclude = IgnoreRules::parse(*text);
  if (const auto file = git_excludes_file(folder, common); !file.empty()) {
    if (const auto text = platform::read_file(file)) repo->global = IgnoreRules::parse(*text);
  }
  return repo;
}

struct Level {
  std::string folder;
  std::size_t prefix = 0;
  std::shared_ptr<const Level> parent;
  std::shared_ptr<const Repo> repo;
  IgnoreRules dot_ignore;
  IgnoreRules git_ignore;
};

// What a folder holds of the files that shape its level: whether its
// `.ignore` and `.gitignore` are regular files to read, and the type of its
// `.git`.
struct LevelFiles {
  bool ignore = false;
  bool gitignore = false;
  std::optional<EntryType> git;
};

std::shared_ptr<const Level> make_level(std::string folder, std::shared_ptr<const Level> parent,
                                        const LevelFiles& files) {
  auto level = std::make_shared<Level>();
  level->prefix = prefix_length(folder);
  level->repo = parent ? parent->repo : nullptr;
  if (files.git == EntryType::Folder || files.git == EntryType::File)
    level->repo = open_repo(folder, *files.git);
  const fs::path path(folder);
  if (files.ignore) {
    if (const auto text = platform::read_file(path / ".ignore"))
      level->dot_ignore = IgnoreRules::parse(*text);
  }
  if (files.gitignore && level->repo) {
    if (const auto text = platform::read_file(path / ".gitignore"))
      level->git_ignore = IgnoreRules::parse(*text);
  }
  level->folder = std::move(folder);
  level->parent = std::move(parent);
  return level;
}

std::optional<EntryType> probe(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  return type_of(status.type());
}

// The files of a folder whose listing is not read. Ignore files that are
// links are not read, as git does not follow them.
LevelFiles probe_level(const fs::path& folder) {
  return LevelFiles{.ignore = probe(folder / ".ignore") == EntryType::File,
                    .gitignore = probe(folder / ".gitignore") == EntryType::File,
                    .git = probe(folder / ".git")};
}

// Whether an entry of the folder of `at` survives the hidden-name rule and
// the ignore files.
bool kept_by_rules(const Level& at, std::string_view full, std::string_view name, bool folder) {
  if (name.starts_with('.')) return false;
  IgnoreMatch match = IgnoreMatch::None;
  for (const Level* l = &at; l && match == IgnoreMatch::None; l = l->parent.get()) {
    if (!l->dot_ignore.empty()) match = l->dot_ignore.match(full.substr(l->prefix), folder);
  }
  const Repo* repo = at.repo.get();
  if (match == IgnoreMatch::None && repo) {
    for (const Level* l = &at; l && l->repo.get() == repo && match == IgnoreMatch::None;
         l = l->parent.get()) {
      if (!l->git_ignore.empty()) match = l->git_ignore.match(full.substr(l->prefix), folder);
    }
    if (match == IgnoreMatch::None && !repo->exclude.empty())
      match = repo->exclude.match(full.substr(repo->prefix), folder);
    if (match == IgnoreMatch::None && !repo->global.empty())
      match = repo->global.match(full.substr(repo->prefix), folder);
  }
  return match != IgnoreMatch::Ignore;
}

}  // namespace

bool keep_walk_entry(const WalkEntry& entry) {
  if (entry.type != EntryType::Folder) return true;
  const std::string name = entry.path.filename().native();
  return name != ".git" && name != "node_modules" && name != "target" && name != "vendor";
}

struct ProjectWalker::State {
  struct Frame {
    std::shared_ptr<const Level> level;
    std::vector<std::pair<std::string, EntryType>> entries;
    std::size_t next = 0;
    std::size_t depth = 0;
  };

  fs::path start;
  bool started = false;
  std::vector<Frame> stack;

  // Lists `folder` and makes it the folder being walked.
  void enter(std::string folder, std::shared_ptr<const Level> parent, std::size_t depth) {
    Frame frame;
    frame.depth = depth;
    LevelFiles files{.ignore = false, .gitignore = false, .git = std::nullopt};
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
      std::error_code type_ec;
      const auto status = it->symlink_status(type_ec);
      std::string name = it->path().filename().native();
      if (!type_ec) {
        const auto type = type_of(status.type());
        if (name == ".ignore") files.ignore = type == EntryType::File;
        if (name == ".gitignore") files.gitignore = type == EntryType::File;
        if (name == ".git") files.git = type;
        frame.entries.emplace_back(std::move(name), type);
      }
      it.increment(ec);
    }
    frame.level = make_level(std::move(folder), std::move(parent), files);
    stack.push_back(std::move(frame));
  }
};

ProjectWalker::ProjectWalker(const fs::path& start) : state_(std::make_unique<State>()) {
  std::error_code ec;
  auto absolute = fs::absolute(start, ec);
  state_->start = ec ? start : absolute.lexically_normal();
  if (!state_->start.has_filename() && state_->start != state_->start.root_path())
    state_->start = state_->start.parent_path();
}

ProjectWalker::~ProjectWalker() = default;
ProjectWalker::ProjectWalker(ProjectWalker&&) noexcept = default;
ProjectWalker& ProjectWalker::operator=(ProjectWalker&&) noexcept = default;

std::optional<WalkEntry> ProjectWalker::next() {
  auto& s = *state_;
  if (!s.started) {
    s.started = true;
    std::error_code ec;
    const auto status = fs::symlink_status(s.start, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    WalkEntry entry{s.start, type_of(status.type()), 0};
    if (entry.type == EntryType::Folder) {
      // The ignore files of the folders above the start count too.
      std::vector<fs::path> above;
      for (auto p = s.start; p.has_relative_path();) {
        p = p.parent_path();
        above.push_back(p);
      }
      std::shared_ptr<const Level> level;
      for (auto it = above.rbegin(); it != above.rend(); ++it)
        level = make_level(it->native(), std::move(level), probe_level(*it));
      s.enter(s.start.native(), std::move(level), 0);
    }
    return entry;
  }
  while (!s.stack.empty()) {
    auto& frame = s.stack.back();
    if (frame.next == frame.entries.size()) {
      s.stack.pop_back();
      continue;
    }
    const auto& [name, type] = frame.entries[frame.next++];
    std::string full = frame.level->folder;
    if (!full.ends_with('/')) full += '/';
    full += name;
    WalkEntry entry{full, type, frame.depth + 1};
    if (!keep_walk_entry(entry)) continue;
    if (!kept_by_rules(*frame.level, full, name, type == EntryType::Folder)) continue;
    if (type == EntryType::Folder) s.enter(std::move(full), frame.level, entry.depth);
    return entry;
  }
  return std::nullopt;
}

ProjectWalker new_project_walker(const fs::path& start) {
  return ProjectWalker(start);
}

}  // namespace tarnix::tools
