#pragma once
// The rules of one ignore file (`.gitignore`, `.ignore`, git's exclude
// files): one pattern a line, `#` comments, `!` re-includes, a leading or
// inner `/` anchors a pattern to the file's folder, a trailing `/` limits it
// to folders, `\` escapes, trailing spaces dropped unless escaped. The last
// rule that matches decides. Case matters.

#include <memory>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarnix::tools {

enum class IgnoreMatch { None, Ignore, Keep };

class IgnoreRules {
 public:
  IgnoreRules() = default;
  // Lines that are not valid patterns are left out.
  static IgnoreRules parse(std::string_view text);

  bool empty() const { return rules_.empty(); }

  // The decision for `relative` (`/`-separated, relative to the folder of
  // the ignore file).
  IgnoreMatch match(std::string_view relative, bool is_folder) const;

 private:
  struct Rule {
    std::shared_ptr<const re2::RE2> regex;
    bool keep = false;         // a `!` rule
    bool folder_only = false;  // a rule ending in `/`
  };
  std::vector<Rule> rules_;
};

}  // namespace tarnix::tools
