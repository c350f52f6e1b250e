#include "tools/file_search.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "session/project_paths.hpp"
#include "tools/glob.hpp"
#include "tools/text_files.hpp"
#include "tools/walker.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

Result<std::vector<std::string>> glob_files(const fs::path& project, const fs::path& base,
                                            std::string_view pattern, std::size_t max_results) {
  auto matcher = compile_glob_pattern(pattern);
  if (!matcher) return fail(matcher.error());
  std::vector<std::string> found;
  auto walker = new_project_walker(base);
  while (found.size() < max_results) {
    const auto entry = walker.next();
    if (!entry) break;
    if (entry->type != EntryType::File) continue;
    if (!matcher->matches(session::project_relative_path(base, entry->path))) continue;
    found.push_back(session::project_relative_path(project, entry->path));
  }
  std::sort(found.begin(), found.end());
  return found;
}

Result<std::string> search_files(const fs::path& project, const fs::path& path,
                                 std::string_view pattern, const std::optional<std::string>& glob,
                                 bool ignore_case, const CancelToken& cancel) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  options.set_max_mem(kRegexSizeLimit);
  const RE2 regex(pattern, options);
  if (!regex.ok()) return fail("Bad regular expression: " + regex.error());
  std::optional<GlobMatcher> filter;
  if (glob) {
    auto compiled = compile_glob_pattern(*glob);
    if (!compiled) return fail(compiled.error());
    filter = std::move(*compiled);
  }
  std::error_code ec;
  const bool single_file = fs::symlink_status(path, ec).type() == fs::file_type::regular && !ec;

  std::string out;
  std::size_t matches = 0;
  auto walker = new_project_walker(path);
  while (const auto entry = walker.next()) {
    if (cancel.is_cancelled()) return fail_code("stopped", "Stopped.");
    if (entry->type != EntryType::File) continue;
    const auto relative = session::project_relative_path(project, entry->path);
    if (!single_file && session::is_secret_file_name(relative)) continue;
    if (filter && !filter->matches(relative)) continue;
    const auto text = read_text_file(entry->path, relative);
    if (!text) continue;
    const auto shown = decode_lossy(relative);
    std::string_view rest = *text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (!RE2::PartialMatch(line, regex)) continue;
      if (matches == kSearchMatchLimit) {
        out += "\n";
        out += kMoreMatches;
        return out;
      }
      if (matches++ > 0) out += "\n";
      out += shown;
      out += ":";
      out += std::to_string(number);
      out += ": ";
      out += cut_chars(line, kSearchLineChars);
    }
  }
  if (matches == 0) return std::string(kNoMatches);
  return out;
}

Result<std::string> run_glob(const fs::path& project, const action::GlobFiles& call) {
  auto paths = glob_files(project, call.base, call.pattern, kGlobResultLimit);
  if (!paths) return fail(paths.error());
  if (paths->empty()) return std::string(kNoFilesMatch);
  std::string out;
  for (const auto& p : *paths) {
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
