#include "tools/file_search.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "tools/glob.hpp"
#include "tools/line_search.hpp"
#include "tools/text_files.hpp"
#include "tools/walker.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSearchThreads = 12;
constexpr std::size_t kBatch = 64;          // files the walk gathers before handing them over
constexpr std::size_t kChunk = 8;           // files a thread takes at a time
constexpr std::size_t kChunksPerTurn = 16;  // before a task lets the pool's other work go first

// Which files of the walk are searched: a folder search passes over files
// with secret names, and the glob filter sees project-relative paths.
struct FileChoice {
  bool single_file = false;
  std::optional<GlobMatcher> filter;
};

struct SearchJob {
  std::string path;  // as the walk gives it
};

// What the search and the pool's tasks that help it share. The tasks hold
// it, so that one that starts or ends after the answer is complete finds
// what it uses still there, and nothing left to do.
struct Shared {
  Shared(const fs::path& p, Plan pl, FileChoice c, TaskPool* tasks)
      : pool(tasks),
        project(p),
        plan(std::move(pl)),
        choice(std::move(c)),
        prefix(platform::path_text(project).ends_with('/') ? platform::path_text(project)
                                                           : platform::path_text(project) + "/") {
    if (auto folder = platform::open_folder(project)) this->folder = std::move(*folder);
  }

  struct Result {
    bool done = false;
    std::vector<std::string> lines;
  };

  // The result lines of one file.
  std::vector<std::string> run(const SearchJob& job, Matcher& matcher) const {
    std::vector<std::string> lines;
    const auto relative = session::project_relative_text(project, job.path);
    if (!choice.single_file && session::is_secret_file_name(relative)) return lines;
    if (choice.filter && !choice.filter->matches(relative)) return lines;
    // Files are opened beneath the project folder without following links.
    // Whether a file is UTF-8 is only asked when it has matching lines: a
    // file that is not has none to report either way.
    const bool beneath = folder && job.path.starts_with(prefix);
    const auto text =
        beneath ? read_text_beneath(*folder, platform::text_path(job.path.substr(prefix.size())),
                                    relative, CheckEncoding::No)
                : read_text_file(platform::text_path(job.path), relative);
    if (!text) return lines;
    const std::string shown = is_valid_utf8(relative) ? relative : decode_lossy(relative);
    search_text(*text, plan, matcher, shown, kSearchMatchLimit + 1, lines);
    if (!lines.empty() && beneath && !is_valid_utf8(*text)) lines.clear();
    return lines;
  }

  // Takes the next `count` files not yet taken, or fewer (the mutex is
  // held); their indexes, empty when there are none.
  std::pair<std::size_t, std::size_t> take(std::size_t count) {
    const std::size_t first = next_job;
    next_job = std::min(jobs.size(), first + count);
    return {first, next_job};
  }

  // Searches the files [first, last) with the mutex released, then stores
  // their lines; the lock is held again on return.
  void run_chunk(std::unique_lock<std::mutex>& lock, std::size_t first, std::size_t last,
                 Matcher& matcher) {
    std::vector<SearchJob> taken(jobs.begin() + static_cast<std::ptrdiff_t>(first),
                                 jobs.begin() + static_cast<std::ptrdiff_t>(last));
    lock.unlock();
    std::vector<std::vector<std::string>> found;
    found.reserve(taken.size());
    for (const auto& job : taken) found.push_back(run(job, matcher));
    lock.lock();
    for (std::size_t i = first; i < last; ++i) {
      results[i].lines = std::move(found[i - first]);
      results[i].done = true;
    }
  }

  TaskPool* const pool;  // null: the search has no tasks
  const fs::path project;
  const Plan plan;
  const FileChoice choice;
  const std::string prefix;  // of the project's files
  std::optional<platform::Fd> folder;

  std::mutex mutex;
  std::condition_variable done;
  bool stop = false;     // the answer is complete, or the search was stopped
  bool waiting = false;  // the search waits for a file a task searches
  std::deque<SearchJob> jobs;
  std::deque<Result> results;
  std::size_t next_job = 0;
  std::size_t running = 0;                         // tasks on the pool
  std::vector<std::unique_ptr<Matcher>> matchers;  // compiled by tasks that have ended
};

// A task of the pool: searches files until none is left to take. After a
// few chunks it queues itself anew behind the pool's other work, so that a
// long search does not hold up the other calls that the pool runs.
void help(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  std::unique_ptr<Matcher> matcher;
  if (!shared->matchers.empty()) {
    matcher = std::move(shared->matchers.back());
    shared->matchers.pop_back();
  }
  for (std::size_t chunks = 0; !shared->stop && shared->next_job < shared->jobs.size();) {
    if (!matcher) {
      lock.unlock();
      matcher = std::make_unique<Matcher>(shared->plan);
      lock.lock();
      continue;
    }
    if (chunks++ == kChunksPerTurn) {
      try {
        shared->matchers.push_back(std::move(matcher));
        shared->pool->submit([shared] { help(shared); });
        return;  // the queued task counts as this one
      } catch (const std::exception&) {
        matcher = std::move(shared->matchers.back());
        shared->matchers.pop_back();
      }
    }
    const auto [first, last] = shared->take(kChunk);
    shared->run_chunk(lock, first, last, *matcher);
    if (shared->waiting) shared->done.notify_one();
  }
  --shared->running;
  if (matcher) shared->matchers.push_back(std::move(matcher));
}

// Files are searched on the pool while the walk goes on, and by the walk's
// own thread when the pool's tasks fall behind or do not run; each file's
// result lines are kept at its place in walk order, and the answer is put
// together in that order, so it is the same for any number of threads.
class Search {
 public:
  Search(const fs::path& project, Plan plan, FileChoice choice, TaskPool* pool)
      : shared_(std::make_shared<Shared>(project, std::move(plan), std::move(choice), pool)),
        matcher_(shared_->plan) {
    if (pool) {
      const std::size_t threads = std::min(pool->size(), kMaxSearchThreads);
      helpers_ = pool->runs_here() ? threads - 1 : threads;
    }
  }

  ~Search() {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }

  // Takes one more file in walk order; false once the answer is complete.
  bool add(SearchJob job) {
    if (helpers_ == 0) {
      auto lines = shared_->run(job, matcher_);
      shared_->results.push_back({true, std::move(lines)});
      return collect();
    }
    pending_.push_back(std::move(job));
    if (pending_.size() < kBatch) return true;
    std::unique_lock lock(shared_->mutex);
    hand_over();
    // The walk searches too while the tasks are far behind, a file at a
    // time so that it soon walks on.
    while (shared_->jobs.size() - shared_->next_job > 2 * kBatch) {
      const auto [first, last] = shared_->take(1);
      shared_->run_chunk(lock, first, last, matcher_);
    }
    return collect();
  }

  // Waits for the files taken so far, searching those no task has taken,
  // or until `cancel` is set (false).
  bool wait(const CancelToken& cancel) {
    if (helpers_ == 0) return true;
    std::unique_lock lock(shared_->mutex);
    hand_over();
    while (collect() && next_out_ < shared_->results.size()) {
      if (cancel.is_cancelled()) return false;
      if (shared_->next_job < shared_->jobs.size()) {
        const auto [first, last] = shared_->take(kChunk);
        shared_->run_chunk(lock, first, last, matcher_);
        continue;
      }
      shared_->waiting = true;
      shared_->done.wait_for(lock, std::chrono::milliseconds(20));
      shared_->waiting = false;
    }
    return true;
  }

  std::string answer() const {
    if (lines_.empty()) return std::string(kNoMatches);
    std::string out;
    for (std::size_t i = 0; i < lines_.size() && i < kSearchMatchLimit; ++i) {
      if (i > 0) out += "\n";
      out += lines_[i];
    }
    if (lines_.size() > kSearchMatchLimit) {
      out += "\n";
      out += kMoreMatches;
    }
    return out;
  }

 private:
  // Moves finished results in walk order into the answer; false once it
  // holds one line more than the limit. With helpers the mutex is held.
  bool collect() {
    auto& results = shared_->results;
    while (next_out_ < results.size() && results[next_out_].done) {
      for (auto& line : results[next_out_].lines) {
        lines_.push_back(std::move(line));
        if (lines_.size() > kSearchMatchLimit) return false;
      }
      results[next_out_].lines.clear();
      ++next_out_;
    }
    return lines_.size() <= kSearchMatchLimit;
  }

  // Moves the files gathered since the last time to the tasks, starting
  // more while there are fewer than the files call for; the mutex is held.
  void hand_over() {
    if (pending_.empty()) return;
    for (auto& job : pending_) {
      shared_->jobs.push_back(std::move(job));
      shared_->results.emplace_back();
    }
    pending_.clear();
    const std::size_t left = shared_->jobs.size() - shared_->next_job;
    const std::size_t wanted = std::min(helpers_, (left + kChunk - 1) / kChunk);
    while (shared_->running < wanted) {
      ++shared_->running;
      try {
        // A task the pool drops unrun leaves its files to the walk's thread.
        shared_->pool->submit([shared = shared_] { help(shared); });
      } catch (const std::exception&) {
        --shared_->running;
        break;
      }
    }
  }

  std::shared_ptr<Shared> shared_;
  Matcher matcher_;                 // the walk's thread's own
  std::size_t helpers_ = 0;         // tasks of the pool at most
  std::vector<SearchJob> pending_;  // gathered by the walk, not handed over yet
  std::size_t next_out_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace

Result<std::vector<std::string>> glob_files(const fs::path& project, const fs::path& base,
                                            std::string_view pattern, std::size_t max_results,
                                            TaskPool* pool) {
  auto matcher = TRY(compile_glob_pattern(pattern));
  std::vector<std::string> found;
  auto walker = new_project_walker(base, pool);
  while (found.size() < max_results) {
    const auto entry = walker.next_text();
    if (!entry) break;
    if (entry->type != EntryType::File) continue;
    if (!matcher.matches(session::project_relative_text(base, entry->path))) continue;
    found.push_back(session::project_relative_text(project, entry->path));
  }
  if (const auto& failure = walker.start_failure())
    return fail(std::string(kCannotListFolder) + *failure);
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::string> search_files(const fs::path& project, const fs::path& path,
                                 std::string_view pattern, const std::optional<std::string>& glob,
                                 bool ignore_case, const CancelToken& cancel, TaskPool* pool) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  options.set_max_mem(kRegexSizeLimit);
  const RE2 regex(pattern, options);
  if (!regex.ok()) return fail("Bad regular expression: " + regex.error());
  FileChoice choice;
  if (glob) {
    choice.filter = TRY(compile_glob_pattern(*glob));
  }
  std::error_code ec;
  choice.single_file = fs::symlink_status(path, ec).type() == fs::file_type::regular && !ec;

  const auto stopped = [] { return fail_code(base::kCancelled, "Stopped."); };
  // The walk only gathers the files; the threads that search them also
  // make the choice, so that the walk is never what they wait for.
  Search search(project, make_plan(pattern, ignore_case, options), std::move(choice), pool);
  auto walker = new_project_walker(path, pool);
  while (auto entry = walker.next_text()) {
    if (cancel.is_cancelled()) return stopped();
    if (entry->type != EntryType::File) continue;
    if (!search.add({std::move(entry->path)})) return search.answer();
  }
  if (const auto& failure = walker.start_failure())
    return fail(std::string(kCannotListFolder) + *failure);
  if (!search.wait(cancel)) return stopped();
  return search.answer();
}

Result<std::string> run_glob(const fs::path& project, const action::GlobFiles& call,
                             TaskPool* pool) {
  auto paths = TRY(glob_files(project, call.base, call.pattern, kGlobResultLimit, pool));
  if (paths.empty()) return std::string(kNoFilesMatch);
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += "\n";
    out += p;
  }
  return out;
}

Result<std::string> run_search(const fs::path& project, const action::SearchFiles& call,
                               const CancelToken& cancel, TaskPool* pool) {
  return search_files(project, call.path, call.pattern, call.glob, call.ignore_case, cancel, pool);
}

}  // namespace tarnix::tools
