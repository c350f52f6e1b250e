#pragma once
// The two classifiers of command lines: the risk label shown with the
// approval question, and the key under which an "always" answer is
// remembered.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tarnix::perms {

inline constexpr std::string_view kOutsideProjectLabel = "reaches outside the project folder";

// One row of the dangerous-command table.
class DangerousPattern {
 public:
  DangerousPattern(std::string_view pattern, std::string_view label);

  std::string_view pattern() const { return pattern_; }  // as written in the table
  std::string_view label() const { return label_; }
  // A match anywhere in `text`.
  bool matches(std::string_view text) const;

 private:
  std::string_view pattern_;
  std::string_view label_;
  std::shared_ptr<const re2::RE2> regex_;
};

// The rows in table order, compiled on first use and shared by all
// threads. RE2 matches `\b` and `\w` by ASCII; `\s` is compiled as the
// Unicode White_Space set.
std::span<const DangerousPattern> dangerous_command_patterns();

// The label of the first dangerous row that matches the command with its
// double quotes removed; else "reaches outside the project folder" when an
// absolute path in the command lies outside `project` or steps up with
// `..`; else nothing.
std::optional<std::string> command_risk(const std::filesystem::path& project,
                                        std::string_view command);

// "cmd:{first} {second}" for a plain command whose first two words are a
// simple prefix (such as `git status`), else "cmd:=" and the trimmed command.
std::string command_approval_key(std::string_view command);

}  // namespace tarnix::perms
