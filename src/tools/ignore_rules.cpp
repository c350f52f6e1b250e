#include "tools/ignore_rules.hpp"

#include <re2/re2.h>

#include <string>

#include "tools/glob.hpp"

namespace tarnix::tools {

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules result;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    while (!line.empty() && line.back() == ' ' &&
           !(line.size() >= 2 && line[line.size() - 2] == '\\'))
      line.remove_suffix(1);
    Rule rule;
    if (line.starts_with('!')) {
      rule.keep = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      rule.folder_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    const bool anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    auto translated = glob_to_regex(line, GlobSyntax{.backslash_escapes = true, .braces = false});
    if (!translated) continue;
    const std::string pattern = anchored ? *translated : "(?:.*/)?" + *translated;
    auto regex = std::make_shared<const RE2>(pattern, options);
    if (!regex->ok()) continue;
    rule.regex = std::move(regex);
    result.rules_.push_back(std::move(rule));
  }
  return result;
}

IgnoreMatch IgnoreRules::match(std::string_view relative, bool is_folder) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->folder_only && !is_folder) continue;
    if (RE2::FullMatch(relative, *it->regex))
      return it->keep ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace tarnix::tools
