#include "tools/file_search.hpp"

#include <re2/re2.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "session/project_paths.hpp"
#include "tools/glob.hpp"
#include "tools/text_files.hpp"
#include "tools/walker.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

namespace {

using base::ascii_lower;
using base::is_ascii_alnum;

constexpr std::size_t kMaxSearchThreads = 12;
constexpr std::size_t kBatch = 64;  // files the walk gathers before handing them over
constexpr std::size_t kChunk = 8;   // files a thread takes at a time

// A text that every line the pattern matches must contain, found by reading
// the pattern's top-level sequence; empty when the pattern gives none for
// sure. With `folded`, the text is lower-case ASCII to be found in any case
// (letters whose case partners lie outside ASCII never take part).
struct Prefilter {
  std::string literal;
  bool folded = false;
};

// The index of the "]" that closes the class opening at `pattern[i]`, or
// the pattern's size.
std::size_t class_end(std::string_view pattern, std::size_t i) {
  ++i;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  for (; i < pattern.size() && pattern[i] != ']'; ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const auto end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) i = end + 1;
    }
  }
  return std::min(i, pattern.size());
}

// The index after the group that opens at `pattern[i]`, or npos.
std::size_t skip_group(std::string_view pattern, std::size_t i) {
  int depth = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = class_end(pattern, i);  // a class may hold parentheses
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// Drops the last character (all its bytes) of `run`.
void drop_last(std::string& run) {
  while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80) run.pop_back();
  if (!run.empty()) run.pop_back();
}

Prefilter required_literal(std::string_view pattern, bool ignore_case) {
  const Prefilter none{};
  bool folded = ignore_case;
  std::string best, run;
  const auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    switch (c) {
      case '|':
        return none;  // alternatives: no text is certain
      case '(': {
        if (pattern.substr(i, 2) == "(?") {
          // Flags may switch case folding on for what follows.
          const auto stop = pattern.find_first_of(":)", i + 2);
          const auto flags = pattern.substr(i + 2, stop - (i + 2));
          const auto minus = flags.find('-');
          if (flags.substr(0, minus).find('i') != std::string_view::npos) folded = true;
        }
        const auto after = skip_group(pattern, i);
        if (after == std::string_view::npos) return none;
        end_run();
        i = after;
        continue;
      }
      case '[': {
        const std::size_t j = class_end(pattern, i);
        if (j >= pattern.size()) return none;
        end_run();
        i = j + 1;
        continue;
      }
      case '*':
      case '?':
      case '+':
        // The atom before may occur no time at all (or more than once).
        drop_last(run);
        end_run();
        ++i;
        continue;
      case '{': {
        std::size_t j = i + 1;
        while (j < pattern.size() &&
               ((pattern[j] >= '0' && pattern[j] <= '9') || pattern[j] == ','))
          ++j;
        if (j == i + 1 || j >= pattern.size() || pattern[j] != '}') return none;
        drop_last(run);
        end_run();
        i = j + 1;
        continue;
      }
      case '.':
      case '^':
      case '$':
        end_run();
        ++i;
        continue;
      case ')':
        return none;
      case '\\': {
        if (i + 1 >= pattern.size()) return none;
        const char e = pattern[i + 1];
        if (!is_ascii_alnum(e) && static_cast<unsigned char>(e) < 0x80) {
          run += e;  // an escaped punctuation character stands for itself
          i += 2;
          continue;
        }
        end_run();
        if (std::string_view("dDwWsSbBAzCntrfva").find(e) != std::string_view::npos) {
          i += 2;
        } else if (e == 'x' || e == 'p' || e == 'P') {
          i += 2;
          if (i < pattern.size() && pattern[i] == '{') {
            const auto close = pattern.find('}', i);
            if (close == std::string_view::npos) return none;
            i = close + 1;
          } else {
            i += e == 'x' ? 2 : 1;
          }
        } else {
          return none;
        }
        continue;
      }
      default:
        run += c;
        ++i;
    }
  }
  end_run();
  if (!folded) return {best, false};
  // In any case: the longest part of the text made of ASCII characters
  // without k and s, whose case partners include characters beyond ASCII.
  std::string folded_best, part;
  const auto end_part = [&] {
    if (part.size() > folded_best.size()) folded_best = part;
    part.clear();
  };
  for (const char c : best) {
    const char l = ascii_lower(c);
    if (static_cast<unsigned char>(c) >= 0x80 || l == 'k' || l == 's') {
      end_part();
    } else {
      part += l;
    }
  }
  end_part();
  return {folded_best, true};
}

// How common a byte is in source text and prose, higher for commoner ones:
// the search for a text looks for its rarest byte first.
int commonness(unsigned char c) {
  static constexpr std::string_view kCommonFirst = " etaoinsrhldcu_m/fpgwy.b,v-=k()\"x;01>*:2";
  const auto at = kCommonFirst.find(ascii_lower(static_cast<char>(c)));
  return at == std::string_view::npos ? 0 : static_cast<int>(kCommonFirst.size() - at);
}

// Finds the prefilter's text in any case: the places of its rarest letter
// in either case are found with memchr, and the text is compared there.
class FoldedFinder {
 public:
  FoldedFinder(std::string_view text, const std::string& literal) : text_(text), lit_(literal) {
    for (std::size_t i = 1; i < lit_.size(); ++i)
      if (commonness(static_cast<unsigned char>(lit_[i])) <
          commonness(static_cast<unsigned char>(lit_[key_])))
        key_ = i;
    lower_ = lit_[key_];
    upper_ = lower_ >= 'a' && lower_ <= 'z' ? static_cast<char>(lower_ - 'a' + 'A') : lower_;
  }

  std::size_t find(std::size_t from) {
    for (std::size_t at = from + key_; at < text_.size();) {
      const std::size_t hit =
          std::min(next(lower_, at, next_lower_), next(upper_, at, next_upper_));
      if (hit == std::string_view::npos) return hit;
      if (hit >= key_ && hit - key_ + lit_.size() <= text_.size()) {
        const std::size_t start = hit - key_;
        bool same = true;
        for (std::size_t k = 0; k < lit_.size() && same; ++k)
          same = ascii_lower(text_[start + k]) == lit_[k];
        if (same) return start;
      }
      at = hit + 1;
    }
    return std::string_view::npos;
  }

 private:
  // The next place of `c` at or after `at`, remembered in `cached`.
  std::size_t next(char c, std::size_t at, std::size_t& cached) const {
    if (cached != kUnknown && (cached == std::string_view::npos || cached >= at)) return cached;
    const void* p = ::memchr(text_.data() + at, c, text_.size() - at);
    cached = p ? static_cast<std::size_t>(static_cast<const char*>(p) - text_.data())
               : std::string_view::npos;
    return cached;
  }

  static constexpr std::size_t kUnknown = std::string_view::npos - 1;
  std::string_view text_;
  const std::string& lit_;
  std::size_t key_ = 0;
  char lower_ = 0;
  char upper_ = 0;
  std::size_t next_lower_ = kUnknown;
  std::size_t next_upper_ = kUnknown;
};

// The result lines of one file, at most `cap` of them, in line order.
void search_text(std::string_view text, const RE2& regex, const Prefilter& filter,
                 std::string_view shown, std::size_t cap, std::vector<std::string>& out) {
  std::size_t number = 1;  // the number of the line that starts at `counted`
  std::size_t counted = 0;
  const auto report = [&](std::size_t start) {
    // Count the lines between the last reported one and this one.
    for (const char* p = text.data() + counted;;) {
      const auto* nl = static_cast<const char*>(
          ::memchr(p, '\n', static_cast<std::size_t>(text.data() + start - p)));
      if (!nl) break;
      ++number;
      p = nl + 1;
    }
    counted = start;
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (RE2::PartialMatch(line, regex)) {
      std::string result(shown);
      result += ':';
      result += std::to_string(number);
      result += ": ";
      result += cut_chars(line, kSearchLineChars);
      out.push_back(std::move(result));
    }
    return end == std::string_view::npos ? text.size() : end + 1;
  };
  std::optional<FoldedFinder> folded;
  if (filter.folded && !filter.literal.empty()) folded.emplace(text, filter.literal);
  const auto find = [&](std::size_t from) {
    if (folded) return folded->find(from);
    return text.find(filter.literal, from);
  };
  std::size_t at = 0;
  while (at < text.size() && out.size() < cap) {
    if (!filter.literal.empty()) {
      const auto hit = find(at);
      if (hit == std::string_view::npos) return;
      const auto nl = text.rfind('\n', hit);
      at = nl == std::string_view::npos || nl < at ? at : nl + 1;
    }
    at = report(at);
  }
}

// Which files of the walk are searched: a folder search passes over files
// with secret names, and the glob filter sees project-relative paths.
struct FileChoice {
  bool single_file = false;
  const GlobMatcher* filter = nullptr;
};

struct SearchJob {
  std::string path;  // as the walk gives it
};

// Files are searched by a few threads while the walk goes on; each file's
// result lines are kept at its place in walk order, and the answer is put
// together in that order, so it is the same for any number of threads.
class Search {
 public:
  Search(const fs::path& project, const RE2& regex, Prefilter filter, FileChoice choice,
         std::size_t threads)
      : project_(project),
        regex_(regex),
        filter_(std::move(filter)),
        choice_(choice),
        threads_(threads),
        prefix_(project.string().ends_with('/') ? project.string() : project.string() + "/") {
    if (auto folder = platform::open_folder(project)) folder_ = std::move(*folder);
  }

  ~Search() { finish(); }

  // Takes one more file in walk order; false once the answer is complete.
  bool add(SearchJob job) {
    if (threads_ <= 1) {
      results_.emplace_back();
      results_.back().lines = run(job);
      results_.back().done = true;
      return collect();
    }
    pending_.push_back(std::move(job));
    if (pending_.size() < kBatch) return true;
    std::lock_guard lock(mutex_);
    hand_over();
    return collect();
  }

  // Waits for the files taken so far, or until `cancel` is set (false).
  bool wait(const CancelToken& cancel) {
    if (threads_ <= 1) return true;
    std::unique_lock lock(mutex_);
    hand_over();
    while (collect() && next_out_ < results_.size()) {
      if (cancel.is_cancelled()) return false;
      waiting_ = true;
      done_.wait_for(lock, std::chrono::milliseconds(20));
      waiting_ = false;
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

  void finish() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    workers_.clear();  // joins
  }

 private:
  struct Result {
    bool done = false;
    std::vector<std::string> lines;
  };

  // Moves finished results in walk order into the answer; false once it
  // holds one line more than the limit.
  bool collect() {
    while (next_out_ < results_.size() && results_[next_out_].done) {
      for (auto& line : results_[next_out_].lines) {
        lines_.push_back(std::move(line));
        if (lines_.size() > kSearchMatchLimit) return false;
      }
      results_[next_out_].lines.clear();
      ++next_out_;
    }
    return lines_.size() <= kSearchMatchLimit;
  }

  std::vector<std::string> run(const SearchJob& job) const {
    std::vector<std::string> lines;
    const auto relative = session::project_relative_path(project_, job.path);
    if (!choice_.single_file && session::is_secret_file_name(relative)) return lines;
    if (choice_.filter && !choice_.filter->matches(relative)) return lines;
    // Files are opened beneath the project folder without following links.
    // Whether a file is UTF-8 is only asked when it has matching lines: a
    // file that is not has none to report either way.
    const bool beneath = folder_ && job.path.starts_with(prefix_);
    const auto text = beneath ? read_text_beneath(*folder_, job.path.substr(prefix_.size()),
                                                  relative, CheckEncoding::No)
                              : read_text_file(job.path, relative);
    if (!text) return lines;
    const std::string shown = is_valid_utf8(relative) ? relative : decode_lossy(relative);
    search_text(*text, regex_, filter_, shown, kSearchMatchLimit + 1, lines);
    if (!lines.empty() && beneath && !is_valid_utf8(*text)) lines.clear();
    return lines;
  }

  // Moves the files gathered since the last time to the helpers; the
  // mutex is held.
  void hand_over() {
    if (pending_.empty()) return;
    for (auto& job : pending_) {
      jobs_.push_back(std::move(job));
      results_.emplace_back();
    }
    pending_.clear();
    const std::size_t wanted = std::min(threads_, (jobs_.size() - next_job_ + kChunk - 1) / kChunk);
    while (workers_.size() < wanted) workers_.emplace_back([this] { work(); });
    work_.notify_all();
  }

  // Takes a few files at a time, so that the threads seldom meet at the
  // mutex.
  void work() {
    std::unique_lock lock(mutex_);
    std::vector<SearchJob> taken;
    std::vector<std::vector<std::string>> found;
    while (true) {
      work_.wait(lock, [&] { return stop_ || next_job_ < jobs_.size(); });
      if (stop_) return;
      const std::size_t first = next_job_;
      const std::size_t last = std::min(jobs_.size(), first + kChunk);
      next_job_ = last;
      taken.assign(jobs_.begin() + static_cast<std::ptrdiff_t>(first),
                   jobs_.begin() + static_cast<std::ptrdiff_t>(last));
      lock.unlock();
      found.clear();
      for (const auto& job : taken) found.push_back(run(job));
      lock.lock();
      for (std::size_t i = first; i < last; ++i) {
        results_[i].lines = std::move(found[i - first]);
        results_[i].done = true;
      }
      if (waiting_) done_.notify_one();
    }
  }

  const fs::path& project_;
  const RE2& regex_;
  const Prefilter filter_;
  const FileChoice choice_;
  const std::size_t threads_;
  const std::string prefix_;  // of the project's files
  std::optional<platform::Fd> folder_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  bool stop_ = false;
  bool waiting_ = false;
  std::vector<SearchJob> pending_;  // gathered by the walk, not handed over yet
  std::deque<SearchJob> jobs_;
  std::deque<Result> results_;
  std::size_t next_job_ = 0;
  std::size_t next_out_ = 0;
  std::vector<std::string> lines_;
  std::vector<std::jthread> workers_;  // last, so that they end first
};

}  // namespace

Result<std::vector<std::string>> glob_files(const fs::path& project, const fs::path& base,
                                            std::string_view pattern, std::size_t max_results) {
  auto matcher = TRY(compile_glob_pattern(pattern));
  std::vector<std::string> found;
  auto walker = new_project_walker(base);
  while (found.size() < max_results) {
    const auto entry = walker.next();
    if (!entry) break;
    if (entry->type != EntryType::File) continue;
    if (!matcher.matches(session::project_relative_path(base, entry->path))) continue;
    found.push_back(session::project_relative_path(project, entry->path));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::size_t default_search_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxSearchThreads);
}

Result<std::string> search_files(const fs::path& project, const fs::path& path,
                                 std::string_view pattern, const std::optional<std::string>& glob,
                                 bool ignore_case, const CancelToken& cancel) {
  return search_files(project, path, pattern, glob, ignore_case, cancel, default_search_threads());
}

Result<std::string> search_files(const fs::path& project, const fs::path& path,
                                 std::string_view pattern, const std::optional<std::string>& glob,
                                 bool ignore_case, const CancelToken& cancel, std::size_t threads) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  options.set_max_mem(kRegexSizeLimit);
  const RE2 regex(pattern, options);
  if (!regex.ok()) return fail("Bad regular expression: " + regex.error());
  std::optional<GlobMatcher> filter;
  if (glob) {
    filter = TRY(compile_glob_pattern(*glob));
  }
  std::error_code ec;
  const bool single_file = fs::symlink_status(path, ec).type() == fs::file_type::regular && !ec;

  const auto stopped = [] { return fail_code(base::kCancelled, "Stopped."); };
  // The walk only gathers the files; the threads that search them also
  // make the choice, so that the walk is never what they wait for.
  Search search(project, regex, required_literal(pattern, ignore_case),
                FileChoice{single_file, filter ? &*filter : nullptr}, threads);
  // One thread means one: the walk then lists no folders ahead either.
  auto walker = threads <= 1 ? ProjectWalker(path, 0) : new_project_walker(path);
  while (auto entry = walker.next_text()) {
    if (cancel.is_cancelled()) return stopped();
    if (entry->type != EntryType::File) continue;
    if (!search.add({std::move(entry->path)})) return search.answer();
  }
  if (!search.wait(cancel)) return stopped();
  return search.answer();
}

Result<std::string> run_glob(const fs::path& project, const action::GlobFiles& call) {
  auto paths = TRY(glob_files(project, call.base, call.pattern, kGlobResultLimit));
  if (paths.empty()) return std::string(kNoFilesMatch);
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += "\n";
    out += p;
  }
  return out;
}

Result<std::string> run_search(const fs::path& project, const action::SearchFiles& call,
                               const CancelToken& cancel) {
  return search_files(project, call.path, call.pattern, call.glob, call.ignore_case, cancel);
}

}  // namespace tarnix::tools
