#pragma once
// The rules of one ignore file (`.gitignore`, `.ignore`, git's exclude
// files), read as git reads them: a leading byte-order mark is skipped, a
// line ends at "\n" (a "\r" before it dropped) or at a NUL byte, `#` starts a
// comment, trailing spaces are dropped unless escaped, `!` re-includes, a
// trailing `/` limits a rule to folders, and a `/` anywhere else anchors the
// pattern to the file's folder. Patterns are git's wildcards (`*`, `?`,
// `[...]`, `**` components, `\` escapes) over the bytes of a name, except
// that `?` and a class take one whole character where the name holds valid
// UTF-8. Case matters. The last rule that matches decides.
//
// The rules of a file are compiled into one matcher: literal names, literal
// paths and `*.ext`-style rules are looked up in hash tables, and only the
// remaining rules are tried one by one, newest first, and only while they
// could still outrank what the tables found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnix::tools {

enum class IgnoreMatch { None, Ignore, Keep };

// Whether `*`, `?` and classes stop at `/` (and `**` components span
// folders), as for a pattern matched against a whole path.
enum class MatchPathname : bool { No, Yes };

// Whether a git wildcard pattern matches `text`.
bool ignore_pattern_matches(std::string_view pattern, std::string_view text,
                            MatchPathname pathname);

class IgnoreRules {
 public:
  IgnoreRules() = default;
  static IgnoreRules parse(std::string_view text);

  bool empty() const { return rules_.empty(); }

  // The decision for `relative` (`/`-separated, relative to the folder of
  // the ignore file).
  IgnoreMatch match(std::string_view relative, bool is_folder) const;

 private:
  struct Rule {
    std::string pattern;       // without `!`, the trailing `/` and an anchoring `/`
    std::size_t prefix = 0;    // bytes before the first wildcard
    bool keep = false;         // a `!` rule
    bool folder_only = false;  // a rule ending in `/`
    bool basename = false;     // no `/`: matched against the entry's own name
  };
  // The newest rule of a table entry: for any entry, and among the rules
  // that also apply to files.
  struct Newest {
    std::int32_t any = -1;
    std::int32_t files = -1;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>()(key);
    }
  };
  using Table = std::unordered_map<std::string, Newest, Hash, std::equal_to<>>;

  static void note(Table& table, std::string key, std::int32_t index, bool folder_only);
  static std::int32_t lookup(const Table& table, std::string_view key, bool is_folder);
  bool rule_matches(const Rule& rule, std::string_view relative, std::string_view name) const;

  std::vector<Rule> rules_;
  Table names_;                                          // literal names
  Table paths_;                                          // literal anchored paths
  std::vector<std::pair<std::size_t, Table>> suffixes_;  // `*literal` names, by length
  std::vector<std::int32_t> others_;                     // the rest, oldest first
};

}  // namespace tarnix::tools
