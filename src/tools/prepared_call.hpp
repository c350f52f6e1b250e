#pragma once
// A built-in tool call checked and turned into an action, with what the
// person is shown before it runs: title, approval key, risk, kind, preview;
// and the preparation of each built-in tool that makes one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "session/front_end_records.hpp"
#include "session/transcript.hpp"
#include "tools/tool_context.hpp"

namespace tarnix::tools {

inline constexpr std::uint64_t kReadLineLimit = 2000;
inline constexpr std::uint64_t kCommandTimeLimit = 600;    // seconds
inline constexpr std::uint64_t kCommandDefaultTime = 120;  // seconds
inline constexpr std::uint64_t kOutputWaitLimit = 60;      // seconds
inline constexpr std::uint64_t kOutputDefaultWait = 5;     // seconds

// The checked forms of the calls. Paths are resolved inside the project.
namespace action {
struct ReadFile {
  std::filesystem::path path;
  std::uint64_t offset = 1;              // first line, at least 1
  std::uint64_t limit = kReadLineLimit;  // 1 to kReadLineLimit lines
  bool operator==(const ReadFile&) const = default;
};
struct ListDir {
  std::filesystem::path path;
  bool operator==(const ListDir&) const = default;
};
struct GlobFiles {
  std::string pattern;
  std::filesystem::path base;
  bool operator==(const GlobFiles&) const = default;
};
struct SearchFiles {
  std::string pattern;
  std::filesystem::path path;       // folder or file
  std::optional<std::string> glob;  // never empty
  bool ignore_case = false;
  bool operator==(const SearchFiles&) const = default;
};
// Both write_file and edit_file: the whole new text, computed beforehand.
struct WriteFile {
  std::filesystem::path path;
  std::string text;
  std::optional<std::string> before;  // none: the file did not exist
  bool operator==(const WriteFile&) const = default;
};
struct RunCommand {
  std::string command;  // trimmed, not empty
  std::uint64_t timeout_seconds = kCommandDefaultTime;
  bool background = false;
  bool unsandboxed = false;  // only ever true when the context has a sandbox
  bool operator==(const RunCommand&) const = default;
};
struct ProcessOutput {
  std::string id;
  std::uint64_t wait_seconds = kOutputDefaultWait;
  bool operator==(const ProcessOutput&) const = default;
};
struct ProcessInput {
  std::string id;
  std::string text;
  bool operator==(const ProcessInput&) const = default;
};
struct ProcessKill {
  std::string id;
  bool operator==(const ProcessKill&) const = default;
};
struct ReadSkill {
  std::string name;
  std::optional<std::string> file;  // never empty
  bool operator==(const ReadSkill&) const = default;
};
struct WebFetch {
  std::string url;  // in the address parser's normal form
  bool local = false;
  bool operator==(const WebFetch&) const = default;
};
}  // namespace action

using ToolAction =
    std::variant<action::ReadFile, action::ListDir, action::GlobFiles, action::SearchFiles,
                 action::WriteFile, action::RunCommand, action::ProcessOutput, action::ProcessInput,
                 action::ProcessKill, action::ReadSkill, action::WebFetch>;

struct PreparedCall {
  std::string title;
  std::string approval_key;  // empty: an "always" answer is not remembered
  std::optional<std::string> risk;
  session::ApprovalKind kind = session::ApprovalKind::Read;
  session::Preview preview;
  ToolAction action;
  bool operator==(const PreparedCall&) const = default;
};

// The preparations of the built-in tools, one per tool. Each checks one call:
// `args` is the parsed argument value; when it is not an object every
// argument counts as missing. Reads files and their metadata, writes nothing.
// The error is the text the model gets.
using ToolPreparation = Result<PreparedCall> (*)(const ToolContext& context,
                                                 const nlohmann::json& args);
Result<PreparedCall> prepare_read_file(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_list_dir(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_glob(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_search(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_web_fetch(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_edit_file(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_write_file(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_run_command(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_process_output(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_process_input(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_process_kill(const ToolContext& context, const nlohmann::json& args);
Result<PreparedCall> prepare_skill(const ToolContext& context, const nlohmann::json& args);

// The string member `name` of `args`, or "The '{name}' argument is required."
// when it is missing or not a string.
Result<std::string> required_string_argument(const nlohmann::json& args, std::string_view name);

}  // namespace tarnix::tools
