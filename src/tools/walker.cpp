#include "tools/walker.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task_pool.hpp"
#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/system_rules.hpp"
#include "tools/git_excludes.hpp"
#include "tools/ignore_rules.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWalkThreads = 8;

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

EntryType type_of(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::File:
      return EntryType::File;
    case platform::EntryKind::Folder:
      return EntryType::Folder;
    case platform::EntryKind::Link:
      return EntryType::Link;
    case platform::EntryKind::Other:
      break;
  }
  return EntryType::Other;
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
  fs::path git_dir = platform::text_path(folder) / ".git";
  if (git == EntryType::File) {
    // A linked work tree: ".git" names the real git folder.
    const auto text = platform::read_file(git_dir);
    const auto line = text ? trim_ascii(std::string_view(*text).substr(0, text->find('\n'))) : "";
    if (line.starts_with("gitdir:"))
      git_dir = platform::text_path(folder) / platform::text_path(trim_ascii(line.substr(7)));
  }
  fs::path common = git_dir;
  if (const auto text = platform::read_file(git_dir / "commondir"))
    common = git_dir / platform::text_path(trim_ascii(*text));
  auto repo = std::make_shared<Repo>();
  repo->prefix = prefix_length(folder);
  if (const auto text = platform::read_file(common / "info" / "exclude"))
    repo->exclude = IgnoreRules::parse(*text);
  if (const auto file = git_excludes_file(platform::text_path(folder), common); !file.empty()) {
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
  const fs::path path = platform::text_path(folder);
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
  const auto kind = platform::entry_kind(path);
  if (!kind) return std::nullopt;
  return type_of(*kind);
}

// The files of a folder whose listing is not read. Ignore files that are
// links are not read, as git does not follow them.
LevelFiles probe_level(const fs::path& folder) {
  return LevelFiles{.ignore = probe(folder / ".ignore") == EntryType::File,
                    .gitignore = probe(folder / ".gitignore") == EntryType::File,
                    .git = probe(folder / ".git")};
}

bool keep_named(std::string_view name, EntryType type) {
  if (type != EntryType::Folder) return true;
  return name != ".git" && name != "node_modules" && name != "target" && name != "vendor";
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
  return keep_named(platform::path_text(entry.path.filename()), entry.type);
}

namespace {

struct Listing;

// A kept entry of a listed folder; a folder's own listing is made ahead.
struct Kept {
  std::string name;
  EntryType type;
  std::shared_ptr<Listing> child;  // for a folder
};

// The kept entries of one folder, made by a helper thread ahead of the walk
// or by the walk itself, whichever comes first.
struct Listing {
  enum : int { kWaiting, kTaken, kDone };

  Listing(std::string f, std::shared_ptr<const Level> p)
      : folder(std::move(f)), parent(std::move(p)) {}

  std::string folder;
  std::shared_ptr<const Level> parent;
  std::shared_ptr<const Level> level;
  std::vector<Kept> entries;
  std::atomic<int> state{kWaiting};
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::string> failure;  // why the folder could not be listed
};

// The folders listed ahead of the walk by tasks of the pool. The tasks share
// it with the walk, so that one still running when the walker ends finds the
// walk gone and stops; a task that finds the queue empty ends, and the next
// folder queued starts another.
struct Ahead {
  Ahead(TaskPool& p, std::size_t h) : pool(p), helpers(h) {}

  TaskPool& pool;
  const std::size_t helpers;  // tasks at most at a time
  std::mutex mutex;
  std::deque<std::shared_ptr<Listing>> queue;
  std::size_t running = 0;
  bool stopping = false;
};

void make(Listing& listing, const std::shared_ptr<Ahead>& ahead);

void help(const std::shared_ptr<Ahead>& ahead);

// Makes the listing unless another thread has taken it.
bool take(Listing& listing, const std::shared_ptr<Ahead>& ahead) {
  int waiting = Listing::kWaiting;
  if (!listing.state.compare_exchange_strong(waiting, Listing::kTaken)) return false;
  make(listing, ahead);
  return true;
}

// Queues a folder for the pool, starting one more task while fewer than
// allowed run.
void queue_ahead(const std::shared_ptr<Ahead>& ahead, const std::shared_ptr<Listing>& listing) {
  if (!ahead) return;
  std::lock_guard lock(ahead->mutex);
  if (ahead->stopping) return;
  ahead->queue.push_back(listing);
  if (ahead->running >= ahead->helpers) return;
  ++ahead->running;
  try {
    // Listings go first, as the walk that every other task of a search
    // waits for needs them. A task the pool drops unrun only means fewer
    // helpers: the walk lists what nobody took.
    ahead->pool.submit_first([ahead] { help(ahead); });
  } catch (const std::exception&) {
    --ahead->running;
  }
}

void help(const std::shared_ptr<Ahead>& ahead) {
  std::unique_lock lock(ahead->mutex);
  while (!ahead->stopping && !ahead->queue.empty()) {
    auto listing = std::move(ahead->queue.front());
    ahead->queue.pop_front();
    lock.unlock();
    take(*listing, ahead);
    lock.lock();
  }
  --ahead->running;
}

// Lists the folder and keeps the entries that the walk yields.
void make(Listing& listing, const std::shared_ptr<Ahead>& ahead) {
  LevelFiles files{.ignore = false, .gitignore = false, .git = std::nullopt};
  auto listed = platform::list_folder(platform::text_path(listing.folder));
  if (listed) {
    for (const auto& [name, kind, hidden] : *listed) {
      const auto type = type_of(kind);
      if (name == ".ignore") files.ignore = type == EntryType::File;
      if (name == ".gitignore") files.gitignore = type == EntryType::File;
      if (name == ".git") files.git = type;
    }
  } else {
    listing.failure = listed.error().message;
  }
  listing.level = make_level(listing.folder, listing.parent, files);
  if (listed) {
    std::string full = listing.folder;
    if (!full.ends_with('/')) full += '/';
    const std::size_t prefix = full.size();
    listing.entries.reserve(listed->size());
    for (auto& [name, kind, hidden] : *listed) {
      const auto type = type_of(kind);
      if (hidden || !keep_named(name, type)) continue;
      full.resize(prefix);
      full += name;
      if (!kept_by_rules(*listing.level, full, name, type == EntryType::Folder)) continue;
      Kept kept{std::move(name), type, nullptr};
      if (type == EntryType::Folder) {
        kept.child = std::make_shared<Listing>(full, listing.level);
        queue_ahead(ahead, kept.child);
      }
      listing.entries.push_back(std::move(kept));
    }
  }
  {
    std::lock_guard lock(listing.mutex);
    listing.state = Listing::kDone;
  }
  listing.done.notify_all();
}

}  // namespace

struct ProjectWalker::State {
  struct Frame {
    std::shared_ptr<Listing> listing;
    std::size_t next = 0;
    std::size_t depth = 0;
  };

  ~State() {
    if (!ahead) return;
    std::lock_guard lock(ahead->mutex);
    ahead->stopping = true;
    ahead->queue.clear();
  }

  fs::path start;
  bool started = false;
  std::vector<Frame> stack;
  std::optional<std::string> start_failure;
  std::shared_ptr<Ahead> ahead;  // null: the walk lists every folder itself

  // The listing, made here or waited for.
  void ready(Listing& listing) {
    if (take(listing, ahead)) return;
    std::unique_lock lock(listing.mutex);
    listing.done.wait(lock, [&] { return listing.state == Listing::kDone; });
  }

  void enter(std::shared_ptr<Listing> listing, std::size_t depth) {
    ready(*listing);
    stack.push_back(Frame{std::move(listing), 0, depth});
  }
};

ProjectWalker::ProjectWalker(const fs::path& start, TaskPool* pool)
    : state_(std::make_unique<State>()) {
  if (pool) {
    // The walk itself counts as one of the threads when it runs on the pool.
    const std::size_t threads = std::min(pool->size(), kWalkThreads);
    const std::size_t helpers = pool->runs_here() ? threads - 1 : threads;
    if (helpers > 0) state_->ahead = std::make_shared<Ahead>(*pool, helpers);
  }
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
  auto text = next_text();
  if (!text) return std::nullopt;
  return WalkEntry{platform::text_path(text->path), text->type, text->depth};
}

std::optional<WalkText> ProjectWalker::next_text() {
  auto& s = *state_;
  if (!s.started) {
    s.started = true;
    const auto type = probe(s.start);
    if (!type) return std::nullopt;
    WalkText entry{platform::path_text(s.start), *type, 0};
    if (entry.type == EntryType::Folder) {
      // The ignore files of the folders above the start count too.
      std::vector<fs::path> above;
      for (auto p = s.start; p.has_relative_path();) {
        p = p.parent_path();
        above.push_back(p);
      }
      std::shared_ptr<const Level> level;
      for (auto it = above.rbegin(); it != above.rend(); ++it)
        level = make_level(platform::path_text(*it), std::move(level), probe_level(*it));
      s.enter(std::make_shared<Listing>(platform::path_text(s.start), std::move(level)), 0);
      s.start_failure = s.stack.back().listing->failure;
    }
    return entry;
  }
  while (!s.stack.empty()) {
    auto& frame = s.stack.back();
    if (frame.next == frame.listing->entries.size()) {
      s.stack.pop_back();
      continue;
    }
    const Kept& kept = frame.listing->entries[frame.next++];
    std::string full = frame.listing->folder;
    if (!full.ends_with('/')) full += '/';
    full += kept.name;
    WalkText entry{std::move(full), kept.type, frame.depth + 1};
    if (kept.child) s.enter(kept.child, entry.depth);
    return entry;
  }
  return std::nullopt;
}

const std::optional<std::string>& ProjectWalker::start_failure() const {
  return state_->start_failure;
}

ProjectWalker new_project_walker(const fs::path& start, TaskPool* pool) {
  return ProjectWalker(start, pool);
}

}  // namespace tarnix::tools
