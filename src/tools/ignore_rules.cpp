/*
 * Parses the lines of an ignore file into numbered rules and finds the last one that applies to a
 * path. Plain names, plain paths and patterns such as "*.o" go into lookup tables, which spares
 * them the wildcard matcher; the other patterns are kept in a list of indexes. A match takes the
 * highest index from the tables, then tries the list from its newest entry down to that index. The
 * matcher itself is a backtracking one, whose result codes tell an outer star whether trying
 * further positions can still help. Rule numbers rise in file order, and both the tables and the
 * early stop rely on that.
 */
#include "tools/ignore_rules.hpp"

#include <algorithm>

namespace tarnix::tools {

namespace {

using uchar = unsigned char;

// One character at `text[i]`: a well-formed UTF-8 sequence, or a single
// byte that does not start one. A lone byte gets a value above every code
// point, so it never equals a character and ranges of bytes keep their order.
struct Char {
  char32_t value;
  std::size_t length;
};

// Decodes strictly, and falls back to the lone byte when the sequence is cut short or malformed.
// The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9 with length 2, while a lone FF gives 0x1100FF
// with length 1. `i` must lie inside the text.
Char char_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<uchar>(text[i]);
  const Char byte{static_cast<char32_t>(0x110000 + lead), 1};
  if (lead < 0x80) return {lead, 1};
  std::size_t need = 0;
  uchar lo = 0x80;
  uchar hi = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    // The narrower bounds for the second byte refuse overlong forms (after E0 and F0), surrogates
    // (after ED) and values above 0x10FFFF (after F4).
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return byte;
  }
  if (i + need >= text.size()) return byte;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<uchar>(text[i + k]);
    if (b < lo || b > hi) return byte;
    value = (value << 6) | (b & 0x3F);
    // Only the first continuation byte has special bounds; the later ones take the full range.
    lo = 0x80;
    hi = 0xBF;
  }
  return {value, need + 1};
}

// The backslash counts as well, so a pattern with an escape is not taken for plain text and goes
// to the matcher.
bool is_wildcard(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

// The number of bytes before the first wildcard, or the full length when there is none.
std::size_t literal_length(std::string_view pattern) {
  std::size_t n = 0;
  while (n < pattern.size() && !is_wildcard(pattern[n])) ++n;
  return n;
}

// git's character classes, which know only ASCII.
enum class PosixClass {
  Unknown,
  Alnum,
  Alpha,
  Blank,
  Cntrl,
  Digit,
  Graph,
  Lower,
  Print,
  Punct,
  Space,
  Upper,
  Xdigit
};

PosixClass posix_class(std::string_view name) {
  constexpr std::pair<std::string_view, PosixClass> kClasses[] = {
      {"alnum", PosixClass::Alnum}, {"alpha", PosixClass::Alpha}, {"blank", PosixClass::Blank},
      {"cntrl", PosixClass::Cntrl}, {"digit", PosixClass::Digit}, {"graph", PosixClass::Graph},
      {"lower", PosixClass::Lower}, {"print", PosixClass::Print}, {"punct", PosixClass::Punct},
      {"space", PosixClass::Space}, {"upper", PosixClass::Upper}, {"xdigit", PosixClass::Xdigit}};
  for (const auto& [known, value] : kClasses)
    if (name == known) return value;
  return PosixClass::Unknown;
}

bool in_class(PosixClass cls, char32_t c) {
  if (c >= 0x80) return false;
  const bool digit = c >= '0' && c <= '9';
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  // Vertical tab and form feed are not in this set, so they count as control characters but not as
  // space.
  const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
  const bool print = c >= 0x20 && c < 0x7F;
  switch (cls) {
    case PosixClass::Alnum:
      return digit || upper || lower;
    case PosixClass::Alpha:
      return upper || lower;
    case PosixClass::Blank:
      return c == ' ' || c == '\t';
    case PosixClass::Cntrl:
      return c < 0x20 || c == 0x7F;
    case PosixClass::Digit:
      return digit;
    case PosixClass::Graph:
      return print && !space;
    case PosixClass::Lower:
      return lower;
    case PosixClass::Print:
      return print;
    case PosixClass::Punct:
      return print && !space && !digit && !upper && !lower;
    case PosixClass::Space:
      return space;
    case PosixClass::Upper:
      return upper;
    case PosixClass::Xdigit:
      return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case PosixClass::Unknown:
      break;
  }
  return false;
}

// NoMatch means that this attempt failed and a star further out may try its next position.
// AbortAll means that trying later positions is useless, for example because the text ran out.
// AbortToStarStar means that a star which may not cross "/" has reached one, so only an outer star
// that may cross it can go on.
enum class Wild { Match, NoMatch, AbortAll, AbortToStarStar };

// One ignore pattern matched against one path, with git's wildcard rules.
class WildMatch {
 public:
  WildMatch(std::string_view pattern, std::string_view text, bool pathname)
      : p_(pattern), t_(text), pathname_(pathname) {}

  // Matches the pattern from `p` against the text from `t`, both to their ends. Each case leaves
  // the two positions on the last byte it consumed, because the loop header then moves both one
  // further.
  Wild run(std::size_t p, std::size_t t) const {
    for (; p < p_.size(); ++p, ++t) {
      const char pc = p_[p];
      // Only a star can stand for nothing, so other pattern bytes need text left. This check also
      // lets the cases below read `t_[t]`.
      if (t >= t_.size() && pc != '*') return Wild::AbortAll;
      switch (pc) {
        case '\\':
          // An escaped character is literal; a backslash at the end
          // matches nothing.
          if (++p >= p_.size() || t_[t] != p_[p]) return Wild::NoMatch;
          break;
        case '?': {
          if (pathname_ && t_[t] == '/') return Wild::NoMatch;
          // A question mark takes a whole UTF-8 character, not just one of its bytes.
          t += char_at(t_, t).length - 1;
          break;
        }
        case '*': {
          const auto star = stars(p, t);
          if (star.done) return star.result;
          p = star.p;
          t = star.t;
          break;
        }
        case '[': {
          const auto cls = match_class(p, t);
          if (cls.result != Wild::Match) return cls.result;
          p = cls.p;
          t = cls.t;
          break;
        }
        default:
          // Comparing byte by byte is enough for literal characters of several bytes, since their
          // bytes follow one another in both strings.
          if (t_[t] != pc) return Wild::NoMatch;
      }
    }
    return t >= t_.size() ? Wild::Match : Wild::NoMatch;
  }

 private:
  struct Step {
    // When set, `result` decides the whole rest of the match; otherwise run() goes on after `p`
    // and `t`.
    bool done = false;
    Wild result = Wild::NoMatch;
    std::size_t p = 0;  // the last pattern byte consumed
    std::size_t t = 0;  // the last text byte consumed
  };

  // A run of stars at `p_[p]`, with the text at `t`.
  Step stars(std::size_t p, std::size_t t) const {
    bool match_slash = !pathname_;
    const std::size_t first = p;
    while (p < p_.size() && p_[p] == '*') ++p;
    if (p - first >= 2) {
      // A run of two or more stars that is a whole component (after the
      // start or a "/", before the end, a "/" or an escaped "/") spans
      // folders; elsewhere it is a single star.
      const bool after = first == 0 || p_[first - 1] == '/';
      const bool before = p == p_.size() || p_[p] == '/' ||
                          (p_[p] == '\\' && p + 1 < p_.size() && p_[p + 1] == '/');
      if (after && before) {
        // "**/" may also stand for no folder at all.
        if (p < p_.size() && p_[p] == '/' && run(p + 1, t) == Wild::Match)
          return {true, Wild::Match};
        match_slash = true;
      } else {
        match_slash = false;
      }
    }
    if (p == p_.size()) {
      // A trailing star takes the rest, but a single one no "/".
      if (!match_slash && t_.find('/', t) != std::string_view::npos) return {true, Wild::NoMatch};
      return {true, Wild::Match};
    }
    if (!match_slash && p_[p] == '/') {
      // A single star before a "/" takes the rest of this component.
      const auto slash = t_.find('/', t);
      if (slash == std::string_view::npos) return {true, Wild::NoMatch};
      return {false, Wild::Match, p, slash};
    }
    // Tries the rest of the pattern at one text position after another. For "*.txt" and "a.b.txt"
    // the attempt at offset 1 fails on "b" and the one at offset 3 matches.
    while (t < t_.size()) {
      if (!is_wildcard(p_[p])) {
        // Skip to where the literal after the stars occurs.
        while (t < t_.size() && (match_slash || t_[t] != '/') && t_[t] != p_[p]) ++t;
        if (t >= t_.size() || t_[t] != p_[p]) return {true, Wild::NoMatch};
      }
      const auto result = run(p, t);
      if (result != Wild::NoMatch) {
        // A match or an abort ends the search, except that a run of stars which crosses folders
        // carries on after AbortToStarStar.
        if (!match_slash || result != Wild::AbortToStarStar) return {true, result};
      } else if (!match_slash && t_[t] == '/') {
        // The star may not take this "/", so moving further along the text is pointless for it.
        return {true, Wild::AbortToStarStar};
      }
      ++t;
    }
    // The text is used up while the pattern still wants something; an outer star starting later
    // would have even less text.
    return {true, Wild::AbortAll};
  }

  struct ClassStep {
    Wild result;
    std::size_t p = 0;
    std::size_t t = 0;
  };

  // The class that opens at `p_[p]`, against the character at `t_[t]`.
  ClassStep match_class(std::size_t p, std::size_t t) const {
    // The whole character is compared with the members, so a class can hold characters outside
    // ASCII.
    const Char tc = char_at(t_, t);
    const auto at_end = [&](std::size_t i) { return i >= p_.size(); };
    ++p;
    bool negated = false;
    if (!at_end(p) && (p_[p] == '!' || p_[p] == '^')) {
      negated = true;
      ++p;
    }
    bool matched = false;
    char32_t prev = 0;  // the last single character, 0 after a range or a named class
    // A "]" in first place, also after the negation sign, is a member and does not close the
    // class: "[]a]" takes "]" or "a".
    bool first = true;
    // The loop also goes on at the end of the pattern, so that the check inside reports an
    // unclosed class. A hit does not end it either, as the closing "]" must still be found.
    while (first || at_end(p) || p_[p] != ']') {
      first = false;
      if (at_end(p)) return {Wild::AbortAll};
      char32_t current = 0;
      if (p_[p] == '\\') {
        if (at_end(++p)) return {Wild::AbortAll};
        const Char c = char_at(p_, p);
        p += c.length - 1;
        current = c.value;
        if (tc.value == current) matched = true;
      } else if (p_[p] == '-' && prev != 0 && !at_end(p + 1) && p_[p + 1] != ']') {
        // A "-" forms a range only between two members. In "[a-]" it is a member, and so is the
        // second one in "[a-c-e]", because `prev` is 0 after a range.
        ++p;
        if (p_[p] == '\\' && at_end(++p)) return {Wild::AbortAll};
        const Char hi = char_at(p_, p);
        p += hi.length - 1;
        if (tc.value >= prev && tc.value <= hi.value) matched = true;
        current = 0;
      } else if (p_[p] == '[' && !at_end(p + 1) && p_[p + 1] == ':') {
        const auto close = p_.find(']', p + 2);
        if (close == std::string_view::npos) return {Wild::AbortAll};
        if (close >= p + 3 && p_[close - 1] == ':') {
          // In "[[:digit:]]" `p` is 1 and `close` is 9, so the name is the 5 bytes from offset 3.
          const auto cls = posix_class(p_.substr(p + 2, close - 1 - (p + 2)));
          if (cls == PosixClass::Unknown) return {Wild::AbortAll};
          if (in_class(cls, tc.value)) matched = true;
          // Left on the inner "]", which the step at the end of the loop passes, so it does not
          // close the outer class.
          p = close;
          current = 0;
        } else {
          // No ":]": the "[" is an ordinary member.
          current = '[';
          if (tc.value == current) matched = true;
        }
      } else {
        const Char c = char_at(p_, p);
        p += c.length - 1;
        current = c.value;
        if (tc.value == current) matched = true;
      }
      prev = current;
      ++p;
    }
    // The equality covers both failures: no hit in a plain class and a hit in a negated one. With
    // `pathname_` set, a class does not take "/", not even "[!a]" or "[/]".
    if (matched == negated || (pathname_ && t_[t] == '/')) return {Wild::NoMatch};
    return {Wild::Match, p, t + tc.length - 1};
  }

  std::string_view p_;
  std::string_view t_;
  bool pathname_;
};

}  // namespace

bool ignore_pattern_matches(std::string_view pattern, std::string_view text,
                            MatchPathname pathname) {
  // The whole text must match; both kinds of abort count as no match.
  return WildMatch(pattern, text, pathname == MatchPathname::Yes).run(0, 0) == Wild::Match;
}

// Indexes arrive in rising order, so overwriting keeps the newest rule. With "build" as rule 0 and
// "build/" as rule 3, `any` is 3 and `files` stays 0.
void IgnoreRules::note(Table& table, std::string key, std::int32_t index, bool folder_only) {
  auto& newest = table[std::move(key)];
  newest.any = index;
  if (!folder_only) newest.files = index;
}

// The result -1 is below all rule indexes, so the caller can combine results with std::max.
std::int32_t IgnoreRules::lookup(const Table& table, std::string_view key, bool is_folder) {
  const auto it = table.find(key);
  if (it == table.end()) return -1;
  return is_folder ? it->second.any : it->second.files;
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules result;
  // A byte order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = line.substr(0, line.find('\0'));
    // Trailing spaces go, unless escaped; a backslash escapes the next byte,
    // and one at the very end keeps the line as it is.
    std::size_t space_from = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ' ') {
        // Remembers where the current run of spaces starts; another character resets it, so only a
        // run that reaches the end of the line is cut.
        if (space_from == std::string_view::npos) space_from = i;
        continue;
      }
      space_from = std::string_view::npos;
      if (line[i] == '\\' && ++i == line.size()) break;
    }
    line = line.substr(0, space_from);

    Rule rule;
    if (line.starts_with('!')) {
      rule.keep = true;
      line.remove_prefix(1);
    }
    // The final "/" goes before the test for a basename rule, so "build/" still applies at any
    // depth.
    if (line.ends_with('/')) {
      rule.folder_only = true;
      line.remove_suffix(1);
    }
    rule.basename = line.find('/') == std::string_view::npos;
    // The leading "/" goes only after that test: "/build" is thus a path rule for the top folder,
    // although its stored pattern is just "build".
    if (!rule.basename && line.starts_with('/')) line.remove_prefix(1);
    if (line.empty()) continue;  // matches nothing
    rule.pattern = std::string(line);
    rule.prefix = literal_length(line);

    // The position the rule will have once it is added below; skipped lines use up no number.
    const auto index = static_cast<std::int32_t>(result.rules_.size());
    if (rule.prefix == line.size()) {
      note(rule.basename ? result.names_ : result.paths_, rule.pattern, index, rule.folder_only);
    } else if (rule.basename && line.front() == '*' &&
               literal_length(line.substr(1)) + 1 == line.size()) {
      // For "*.o" the length is 2 and the key ".o". There is one table for each suffix length, so
      // a match needs one lookup per length, however many suffixes there are.
      const std::size_t length = line.size() - 1;
      auto group = std::find_if(result.suffixes_.begin(), result.suffixes_.end(),
                                [&](const auto& g) { return g.first == length; });
      if (group == result.suffixes_.end())
        group = result.suffixes_.insert(result.suffixes_.end(), {length, Table()});
      note(group->second, rule.pattern.substr(1), index, rule.folder_only);
    } else {
      // Added in rising order, which lets match() stop early when it walks the list backwards.
      result.others_.push_back(index);
    }
    result.rules_.push_back(std::move(rule));
  }
  return result;
}

bool IgnoreRules::rule_matches(const Rule& rule, std::string_view relative,
                               std::string_view name) const {
  // A rule without an inner "/" sees only the last component of the path, so "/" needs no special
  // treatment.
  if (rule.basename) return ignore_pattern_matches(rule.pattern, name, MatchPathname::No);
  // The literal part before the first wildcard is compared first.
  if (relative.size() < rule.prefix ||
      relative.compare(0, rule.prefix, rule.pattern, 0, rule.prefix) != 0)
    return false;
  return ignore_pattern_matches(std::string_view(rule.pattern).substr(rule.prefix),
                                relative.substr(rule.prefix), MatchPathname::Yes);
}

// Tests only the path given, not the folders above it: with the single rule "build/", the path
// "build/x" gives None.
IgnoreMatch IgnoreRules::match(std::string_view relative, bool is_folder) const {
  if (rules_.empty()) return IgnoreMatch::None;
  const auto slash = relative.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  std::int32_t best = -1;
  if (!names_.empty()) best = std::max(best, lookup(names_, name, is_folder));
  if (!paths_.empty()) best = std::max(best, lookup(paths_, relative, is_folder));
  for (const auto& [length, table] : suffixes_) {
    // A suffix longer than the name cannot match, and the subtraction below would wrap around.
    if (length <= name.size())
      best = std::max(best, lookup(table, name.substr(name.size() - length), is_folder));
  }
  // Going from newest to oldest, the first hit is the best one left, and indexes at or below
  // `best` cannot change the result.
  for (auto it = others_.rbegin(); it != others_.rend() && *it > best; ++it) {
    const auto& rule = rules_[static_cast<std::size_t>(*it)];
    if (rule.folder_only && !is_folder) continue;
    if (rule_matches(rule, relative, name)) {
      best = *it;
      break;
    }
  }
  if (best < 0) return IgnoreMatch::None;
  // With "*.log" followed by "!keep.log", the name "keep.log" finds rules 0 and 1; the higher one
  // wins and gives Keep.
  return rules_[static_cast<std::size_t>(best)].keep ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
}

}  // namespace tarnix::tools
