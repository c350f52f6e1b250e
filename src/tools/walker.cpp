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
#include "tools/ignore_rules.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

namespace {

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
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

// The value of core.excludesFile in a git config file, if it sets one.
std::optional<std::string> excludes_file_setting(const fs::path& config) {
  const auto text = platform::read_file(config);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = trim_ascii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto name_end = line.find_first_of(" \t\"]", 1);
      in_core = lower_ascii(line.substr(
                    1, name_end == std::string_view::npos ? 0 : name_end - 1)) == "core";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_core || equals == std::string_view::npos) continue;
    if (lower_ascii(trim_ascii(line.substr(0, equals))) != "excludesfile") continue;
    auto value = trim_ascii(line.substr(equals + 1));
    if (value.starts_with('"')) {
      value = value.substr(1, value.find('"', 1) - 1);
    } else {
      value = trim_ascii(value.substr(0, value.find_first_of("#;")));
    }
    found = std::string(value);
  }
  return found;
}

// The person's global git excludes, read once per process.
const IgnoreRules& global_excludes() {
  static const IgnoreRules rules = [] {
    const char* home_env = std::getenv("HOME");
    const char* xdg_env = std::getenv("XDG_CONFIG_HOME");
    const fs::path home = home_env && *home_env ? fs::path(home_env) : fs::path();
    const fs::path config_home = xdg_env && *xdg_env ? fs::path(xdg_env)
                                 : home.empty()      ? fs::path()
                                                     : home / ".config";
    // ~/.gitconfig is read after the XDG file, so its setting wins.
    std::optional<std::string> setting;
    if (!home.empty()) setting = excludes_file_setting(home / ".gitconfig");
    if (!setting && !config_home.empty())
      setting = excludes_file_setting(config_home / "git" / "config");
    fs::path file;
    if (setting && setting->starts_with("~/")) {
      if (!home.empty()) file = home / setting->substr(2);
    } else if (setting) {
      file = *setting;
    } else if (!config_home.empty()) {
      file = config_home / "git" / "ignore";
    }
    if (file.empty()) return IgnoreRules();
    const auto text = platform::read_file(file);
    return text ? IgnoreRules::parse(*text) : IgnoreRules();
  }();
  return rules;
}

std::size_t prefix_length(const std::string& folder) {
  return folder.ends_with('/') ? folder.size() : folder.size() + 1;
}

struct Repo {
  std::size_t prefix = 0;  // of paths below the repository's folder
  IgnoreRules exclude;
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

// What a folder holds of the files that shape its level; for a folder
// whose listing was not read, found by looking.
struct LevelFiles {
  bool ignore = true;
  bool gitignore = true;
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

std::optional<EntryType> probe_git(const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder / ".git", ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  return type_of(status.type());
}

// Whether an entry of the folder of `at` survives the ignore files and the
// hidden-name rule. A re-include (`!`) also keeps a hidden entry.
bool kept_by_rules(const Level& at, std::string_view full, std::string_view name, bool folder) {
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
    const auto& global = global_excludes();
    if (match == IgnoreMatch::None && !global.empty())
      match = global.match(full.substr(repo->prefix), folder);
  }
  if (match != IgnoreMatch::None) return match == IgnoreMatch::Keep;
  return !name.starts_with('.');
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
        if (name == ".ignore") files.ignore = true;
        if (name == ".gitignore") files.gitignore = true;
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
        level = make_level(it->native(), std::move(level), LevelFiles{.git = probe_git(*it)});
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
