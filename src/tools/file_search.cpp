#include "tools/file_search.hpp"

#include <re2/re2.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"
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
constexpr std::size_t kBatch = 64;          // files the walk gathers before handing them over
constexpr std::size_t kChunk = 8;           // files a thread takes at a time
constexpr std::size_t kChunksPerTurn = 16;  // before a task lets the pool's other work go first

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

// Finds the prefilter's text: the places of its rarest byte (in either case
// when folded) are found with memchr, and the text is compared there.
class LiteralFinder {
 public:
  LiteralFinder(std::string_view text, const Prefilter& filter)
      : text_(text), lit_(filter.literal), folded_(filter.folded) {
    for (std::size_t i = 1; i < lit_.size(); ++i)
      if (commonness(static_cast<unsigned char>(lit_[i])) <
          commonness(static_cast<unsigned char>(lit_[key_])))
        key_ = i;
    lower_ = lit_[key_];
    upper_ =
        folded_ && lower_ >= 'a' && lower_ <= 'z' ? static_cast<char>(lower_ - 'a' + 'A') : lower_;
  }

  std::size_t find(std::size_t from) {
    for (std::size_t at = from + key_; at < text_.size();) {
      const std::size_t hit =
          upper_ == lower_ ? next(lower_, at, next_lower_)
                           : std::min(next(lower_, at, next_lower_), next(upper_, at, next_upper_));
      if (hit == std::string_view::npos) return hit;
      if (hit >= key_ && hit - key_ + lit_.size() <= text_.size()) {
        const std::size_t start = hit - key_;
        if (same_at(start)) return start;
      }
      at = hit + 1;
    }
    return std::string_view::npos;
  }

 private:
  bool same_at(std::size_t start) const {
    if (!folded_) return ::memcmp(text_.data() + start, lit_.data(), lit_.size()) == 0;
    for (std::size_t k = 0; k < lit_.size(); ++k)
      if (ascii_lower(text_[start + k]) != lit_[k]) return false;
    return true;
  }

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
  bool folded_;
  std::size_t key_ = 0;
  char lower_ = 0;
  char upper_ = 0;
  std::size_t next_lower_ = kUnknown;
  std::size_t next_upper_ = kUnknown;
};

// The required texts of a pattern that is an alternation at its top level:
// one for each alternative, every one of at least `min_size` bytes; empty
// when any alternative gives none, or flags may change how they read.
std::vector<Prefilter> alternative_literals(std::string_view pattern, bool ignore_case,
                                            std::size_t min_size) {
  std::vector<Prefilter> found;
  if (pattern.find("(?") != std::string_view::npos) return found;
  const auto add = [&](std::string_view alternative) {
    auto literal = required_literal(alternative, ignore_case);
    if (literal.literal.size() < min_size) return false;
    found.push_back(std::move(literal));
    return true;
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = class_end(pattern, i);
    } else if (c == '(') {
      const auto after = skip_group(pattern, i);
      if (after == std::string_view::npos) return {};
      i = after - 1;
    } else if (c == '|') {
      if (!add(pattern.substr(from, i - from))) return {};
      from = i + 1;
    }
  }
  if (found.empty() || !add(pattern.substr(from))) return {};
  return found;
}

// Whether every line the pattern matches alone is also matched inside the
// whole text with "^" and "$" at line ends, so that the text may be matched
// at once and only the lines found there matched again alone. The start and
// end of the text (\A, \z) and flags that could switch line mode off break
// that; the test is by the letters and errs towards no.
bool matches_within_text(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 < pattern.size() && (pattern[i + 1] == 'A' || pattern[i + 1] == 'z')) return false;
      ++i;
    } else if (pattern.substr(i, 2) == "(?") {
      const auto stop = pattern.find_first_of(":)", i + 2);
      if (pattern.substr(i + 2, stop - (i + 2)).find('m') != std::string_view::npos) return false;
    }
  }
  return true;
}

// How much of a text is matched at once, and how many places whose line does
// not match alone a file may give before it is matched line by line.
constexpr std::size_t kTextWindow = 1 << 16;
constexpr std::size_t kTextMisses = 16;

// The alternatives' texts are looked for only when each is at least this
// long: shorter ones are found on too many lines to be worth looking for
// first, and the regular expression then reads the text. A single required
// text of any length is looked for: its places are found with memchr, and
// only their lines are matched.
constexpr std::size_t kUsefulAlternative = 3;

// How the lines of a file are found; the same for every file of a search.
struct Plan {
  std::string pattern;
  RE2::Options options;
  std::vector<Prefilter> literals;  // one of them is on every matching line
  bool whole_text = false;          // the text may be matched at once
};

Plan make_plan(std::string_view pattern, bool ignore_case, const RE2::Options& options) {
  Plan plan{std::string(pattern), options, {}, matches_within_text(pattern)};
  if (auto single = required_literal(pattern, ignore_case); !single.literal.empty()) {
    plan.literals.push_back(std::move(single));
  } else {
    plan.literals = alternative_literals(pattern, ignore_case, kUsefulAlternative);
  }
  return plan;
}

// The compiled expressions of one thread: RE2 shares its state between the
// threads that match one object behind a lock, so no two threads share one.
struct Matcher {
  explicit Matcher(const Plan& plan) : line(plan.pattern, plan.options) {
    if (!plan.whole_text || !plan.literals.empty()) return;
    RE2::Options options = plan.options;
    options.set_max_mem(kRegexSizeLimit * 8);  // room for the state cache over long texts
    text = std::make_unique<RE2>("(?m)" + plan.pattern, options);
    if (!text->ok()) text.reset();
  }

  RE2 line;
  std::unique_ptr<RE2> text;  // "^" and "$" at line ends; null when not to be used
};

// Finds the next place of any of the required texts.
class AnyLiteralFinder {
 public:
  AnyLiteralFinder(std::string_view text, const std::vector<Prefilter>& literals) {
    for (const auto& literal : literals) ones_.push_back({LiteralFinder(text, literal), kUnknown});
  }

  std::size_t find(std::size_t from) {
    std::size_t best = std::string_view::npos;
    for (auto& one : ones_) {
      if (one.next == kUnknown || (one.next != std::string_view::npos && one.next < from))
        one.next = one.finder.find(from);
      best = std::min(best, one.next);
    }
    return best;
  }

 private:
  struct One {
    LiteralFinder finder;
    std::size_t next;
  };
  static constexpr std::size_t kUnknown = std::string_view::npos - 1;
  std::vector<One> ones_;
};

// The result lines of one file, at most `cap` of them, in line order.
void search_text(std::string_view text, const Plan& plan, Matcher& matcher, std::string_view shown,
                 std::size_t cap, std::vector<std::string>& out) {
  std::size_t number = 1;  // the number of the line that starts at `counted`
  std::size_t counted = 0;
  // Matches the line that starts at `start` alone; the start of the next.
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
    if (RE2::PartialMatch(line, matcher.line)) {
      std::string result(shown);
      result += ':';
      result += std::to_string(number);
      result += ": ";
      result += cut_chars(line, kSearchLineChars);
      out.push_back(std::move(result));
    }
    return end == std::string_view::npos ? text.size() : end + 1;
  };
  // The start of the line that holds `hit`, not before `at`.
  const auto line_of = [&](std::size_t hit, std::size_t at) {
    if (hit <= at) return at;
    const auto nl = text.rfind('\n', hit - 1);
    return nl == std::string_view::npos || nl < at ? at : nl + 1;
  };
  std::size_t at = 0;
  if (!plan.literals.empty()) {
    AnyLiteralFinder finder(text, plan.literals);
    while (at < text.size() && out.size() < cap) {
      const auto hit = finder.find(at);
      if (hit == std::string_view::npos) return;
      at = report(line_of(hit, at));
    }
    return;
  }
  // "$" before "\r\n" holds for a line alone but not within the text.
  if (matcher.text && !::memchr(text.data(), '\r', text.size())) {
    // A match within the text may reach across lines, and finding where it
    // ends may read on far past its first line: the text is matched a
    // window of whole lines at a time, and after a few places whose line
    // does not match alone the rest is matched line by line, so that the
    // work stays linear in the text.
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece found;
    std::size_t misses = 0;
    while (at < text.size() && out.size() < cap && misses < kTextMisses) {
      std::size_t end = text.size();
      if (text.size() - at > kTextWindow) {
        const auto nl = text.find('\n', at + kTextWindow);
        if (nl != std::string_view::npos) end = nl + 1;
      }
      if (!matcher.text->Match(whole, at, end, RE2::UNANCHORED, &found, 1)) {
        at = end;
        continue;
      }
      const auto hit = static_cast<std::size_t>(found.data() - text.data());
      if (hit >= end) {  // an empty match after the window's last line
        at = end;
        continue;
      }
      const std::size_t before = out.size();
      at = report(line_of(hit, at));
      if (out.size() == before) ++misses;
    }
  }
  while (at < text.size() && out.size() < cap) at = report(at);
}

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
    const auto text = beneath ? read_text_beneath(*folder, job.path.substr(prefix.size()), relative,
                                                  CheckEncoding::No)
                              : read_text_file(job.path, relative);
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
