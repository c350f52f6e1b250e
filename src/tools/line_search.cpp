#include "tools/line_search.hpp"

#include <string.h>

#include <algorithm>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "tools/file_search.hpp"

namespace tarnix::tools {
namespace {

using base::ascii_lower;
using base::is_ascii_alnum;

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

}  // namespace

Plan make_plan(std::string_view pattern, bool ignore_case, const RE2::Options& options) {
  Plan plan{std::string(pattern), options, {}, matches_within_text(pattern)};
  if (auto single = required_literal(pattern, ignore_case); !single.literal.empty()) {
    plan.literals.push_back(std::move(single));
  } else {
    plan.literals = alternative_literals(pattern, ignore_case, kUsefulAlternative);
  }
  return plan;
}

Matcher::Matcher(const Plan& plan) : line(plan.pattern, plan.options) {
  if (!plan.whole_text || !plan.literals.empty()) return;
  RE2::Options options = plan.options;
  options.set_max_mem(kRegexSizeLimit * 8);  // room for the state cache over long texts
  text = std::make_unique<RE2>("(?m)" + plan.pattern, options);
  if (!text->ok()) text.reset();
}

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

}  // namespace tarnix::tools
