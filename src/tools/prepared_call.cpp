/*
 * Turns the JSON arguments of a tool call into a PreparedCall, or into an error text, before
 * anything runs. Each preparation reads its arguments through the small helpers at the top, where
 * a value of the wrong type counts as missing, then resolves paths against the project, clamps
 * numbers and works out the risk. The title, the preview and the action are built from the same
 * checked values, so what the person is shown matches what would run. Edits and whole-file writes
 * share one path that computes the new text and its diff up front.
 */
#include "tools/prepared_call.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "perms/command_rules.hpp"
#include "session/project_paths.hpp"
#include "tools/diff.hpp"
#include "tools/local_address.hpp"
#include "tools/text_files.hpp"
#include "url/url.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;
using session::ApprovalKind;

// For reading, where the file's text itself goes to the model; searches and file changes use the
// shorter kSecretRisk.
constexpr std::string_view kSecretReadRisk =
    "this file usually holds secrets, and its content would be sent to the model";
constexpr std::string_view kSecretRisk = "this file usually holds secrets";
constexpr std::string_view kProtectedRisk = "this file can make other programs run code";
constexpr std::string_view kUnsandboxedRisk = "runs outside the sandbox";
constexpr std::string_view kLocalAddressRisk =
    "this address is on this computer or the local network";

// The pointer leads into `args` and is good only while `args` lives and is unchanged. Null means
// that the member is missing or that `args` is not an object.
const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> string_argument(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Present only as a non-empty string.
std::optional<std::string> non_empty_argument(const nlohmann::json& args, std::string_view name) {
  auto text = string_argument(args, name);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Only a number written as a plain non-negative integer counts.
std::optional<std::uint64_t> whole_argument(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  // -1, 5.0 and "5" all give nullopt, so the caller's default applies and no error is raised. A
  // value built in code from a signed int is stored as signed and does not count either.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// Only the JSON value true sets a flag; "true" and 1 leave it off.
bool flag_argument(const nlohmann::json& args, std::string_view name) {
  const nlohmann::json* value = member(args, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

struct ResolvedPath {
  fs::path path;
  std::string relative;
};

Result<ResolvedPath> resolve(const ToolContext& context, std::string_view text) {
  auto path = TRY(session::resolve_project_path(context.project, text));
  // Must come before the return, which moves `path` away.
  std::string relative = session::project_relative_path(context.project, path);
  return ResolvedPath{std::move(path), std::move(relative)};
}

Result<ResolvedPath> resolve_required(const ToolContext& context, const nlohmann::json& args) {
  auto text = TRY(required_string_argument(args, "path"));
  return resolve(context, text);
}

Result<ResolvedPath> resolve_optional(const ToolContext& context, const nlohmann::json& args) {
  // Only a missing or non-string path becomes "."; an empty string is passed on as it is.
  return resolve(context, string_argument(args, "path").value_or("."));
}

// The empty approval key means that an "always" answer to such a call is not remembered.
PreparedCall reading(std::string title, ToolAction action,
                     std::optional<std::string> risk = std::nullopt) {
  return PreparedCall{.title = std::move(title),
                      .approval_key = {},
                      .risk = std::move(risk),
                      .kind = ApprovalKind::Read,
                      .preview = session::preview::None{},
                      .action = std::move(action)};
}

std::optional<std::string> risk_if(bool condition, std::string_view text) {
  if (!condition) return std::nullopt;
  return std::string(text);
}

}  // namespace

Result<PreparedCall> prepare_read_file(const ToolContext& context, const nlohmann::json& args) {
  auto path = TRY(resolve_required(context, args));
  // Lines count from 1, so an offset of 0 is raised to 1.
  const std::uint64_t offset =
      std::max<std::uint64_t>(whole_argument(args, "offset").value_or(1), 1);
  std::uint64_t limit = whole_argument(args, "limit").value_or(kReadLineLimit);
  // Out-of-range limits are clamped, not refused: 0 becomes 1 and 5000 becomes 2000; a missing
  // limit is already 2000.
  limit = limit == 0 ? 1 : std::min(limit, kReadLineLimit);
  auto risk = risk_if(session::is_secret_file_name(path.relative), kSecretReadRisk);
  return reading(path.relative, action::ReadFile{path.path, offset, limit}, std::move(risk));
}

Result<PreparedCall> prepare_list_dir(const ToolContext& context, const nlohmann::json& args) {
  auto path = TRY(resolve_optional(context, args));
  return reading(path.relative, action::ListDir{path.path});
}

Result<PreparedCall> prepare_glob(const ToolContext& context, const nlohmann::json& args) {
  auto pattern = TRY(required_string_argument(args, "pattern"));
  auto path = TRY(resolve_optional(context, args));
  // The pattern serves as the title and goes into the action as well, so it is copied, not moved.
  return reading(pattern, action::GlobFiles{pattern, path.path});
}

Result<PreparedCall> prepare_search(const ToolContext& context, const nlohmann::json& args) {
  auto pattern = TRY(required_string_argument(args, "pattern"));
  auto path = TRY(resolve_optional(context, args));
  auto risk = risk_if(session::is_secret_file_name(path.relative), kSecretRisk);
  return reading(pattern,
                 action::SearchFiles{pattern, path.path, non_empty_argument(args, "glob"),
                                     flag_argument(args, "ignore_case")},
                 std::move(risk));
}

Result<PreparedCall> prepare_web_fetch(const ToolContext& /*context*/, const nlohmann::json& args) {
  auto text = TRY(required_string_argument(args, "url"));
  auto address = url::parse(text);
  if (!address) return fail("That is not a valid web address.");
  // The scheme is tested on the parsed address, not on the raw text, so the parser's reading
  // decides.
  if (address->scheme != "http" && address->scheme != "https") {
    return fail("Only http and https addresses can be fetched.");
  }
  if (!address->username.empty() || !address->password.empty()) {
    return fail("Addresses with a user name or password are not fetched.");
  }
  const std::string host = address->host_string();
  if (!address->host || host.empty()) return fail("The address has no host.");
  // Worked out once for both the risk text and the action, so the two cannot disagree.
  const bool local = is_local_host(host);
  std::string href = address->href();
  return PreparedCall{.title = href,
                      .approval_key = "net:" + host,
                      .risk = risk_if(local, kLocalAddressRisk),
                      .kind = ApprovalKind::Network,
                      .preview = session::preview::Url{href},
                      .action = action::WebFetch{href, local}};
}

namespace {

enum class FileChange { Edit, Write };

// The common path of edit_file and write_file. Both end in the same WriteFile action, holding the
// whole new text and the text it replaces. Nothing is written here.
Result<PreparedCall> prepare_file_change(const ToolContext& context, const nlohmann::json& args,
                                         FileChange change) {
  auto path = TRY(resolve_required(context, args));
  const std::string& relative = path.relative;

  std::optional<std::string> current;
  std::error_code ec;
  (void)fs::status(path.path, ec);
  // With no error the path exists and has to be readable as text, so a folder or a binary file
  // ends the call here. Otherwise `current` stays empty, which below means a new file.
  if (!ec) {
    current = TRY(read_project_text_file(context.project, path.path, relative));
  }

  std::string next;
  if (change == FileChange::Edit) {
    if (!current)
      return fail(fmt::format("{} does not exist. Use write_file to create it.", relative));
    auto old_string = TRY(required_string_argument(args, "old_string"));
    auto new_string = TRY(required_string_argument(args, "new_string"));
    // The edit is applied now, to the text just read, so a missing or ambiguous old_string is
    // reported before the person is asked.
    next = TRY(edit_text(*current, old_string, new_string, flag_argument(args, "replace_all")));
  } else {
    // A whole-file write would drop text the model has never seen, so an existing file must have
    // been read first. A new file needs no read, and an edit has to quote the current text anyway.
    if (current && !was_file_read(context, path.path)) {
      return fail(fmt::format("Read {} before replacing it.", relative));
    }
    next = TRY(required_string_argument(args, "content"));
  }

  std::optional<std::string> risk;
  // There is room for one risk text, and the protected one wins when a name fits both tests.
  if (session::is_protected_project_file(relative)) {
    risk = std::string(kProtectedRisk);
  } else if (session::is_secret_file_name(relative)) {
    risk = std::string(kSecretRisk);
  }

  // A new file is compared with the empty text, so all its content shows as added. The diff has to
  // be made before `next` is moved into the action.
  DiffSummary diff = diff_text(relative, current.value_or(""), next);
  session::preview::Diff preview{.path = relative,
                                 .diff = std::move(diff.diff),
                                 .added = diff.added,
                                 .removed = diff.removed,
                                 .created = !current.has_value()};
  // The key "edit" is the same for both tools and for every path. `current` may be moved only
  // here, after the preview has taken `created` from it.
  return PreparedCall{.title = relative,
                      .approval_key = "edit",
                      .risk = std::move(risk),
                      .kind = ApprovalKind::Edit,
                      .preview = std::move(preview),
                      .action = action::WriteFile{path.path, std::move(next), std::move(current)}};
}

}  // namespace

Result<PreparedCall> prepare_edit_file(const ToolContext& context, const nlohmann::json& args) {
  return prepare_file_change(context, args, FileChange::Edit);
}

Result<PreparedCall> prepare_write_file(const ToolContext& context, const nlohmann::json& args) {
  return prepare_file_change(context, args, FileChange::Write);
}

Result<PreparedCall> prepare_run_command(const ToolContext& context, const nlohmann::json& args) {
  auto text = TRY(required_string_argument(args, "command"));
  std::string command(base::trim(text));
  // Tested after trimming, so a command of blanks alone is refused too.
  if (command.empty()) return fail("The command is empty.");
  std::uint64_t timeout = whole_argument(args, "timeout_seconds").value_or(kCommandDefaultTime);
  // 0 becomes 1 second, 900 becomes 600, and a missing value is 120.
  timeout = timeout == 0 ? 1 : std::min(timeout, kCommandTimeLimit);
  const bool background = flag_argument(args, "background");
  // Without a sandbox in the context the request is dropped silently, and the command is then
  // judged by the ordinary command rules.
  const bool unsandboxed = flag_argument(args, "unsandboxed") && context.sandbox.has_value();
  // Running outside the sandbox replaces the result of command_risk; the two are not combined.
  std::optional<std::string> risk = unsandboxed ? std::optional<std::string>(kUnsandboxedRisk)
                                                : perms::command_risk(context.project, command);
  return PreparedCall{.title = command,
                      .approval_key = perms::command_approval_key(command),
                      .risk = std::move(risk),
                      .kind = ApprovalKind::Command,
                      .preview = session::preview::Command{command},
                      .action = action::RunCommand{command, timeout, background, unsandboxed}};
}

Result<PreparedCall> prepare_process_output(const ToolContext& /*context*/,
                                            const nlohmann::json& args) {
  auto id = TRY(required_string_argument(args, "id"));
  // Unlike the command timeout, 0 is kept and asks for no wait; 90 becomes 60, and a missing value
  // is 5.
  const std::uint64_t wait =
      std::min(whole_argument(args, "wait_seconds").value_or(kOutputDefaultWait), kOutputWaitLimit);
  return reading(id, action::ProcessOutput{id, wait});
}

// Input for a process is judged and previewed like a command, but is neither trimmed nor refused
// when empty. The key is made per process: id "p1" gives "input:p1".
Result<PreparedCall> prepare_process_input(const ToolContext& context, const nlohmann::json& args) {
  auto id = TRY(required_string_argument(args, "id"));
  auto text = TRY(required_string_argument(args, "text"));
  return PreparedCall{.title = fmt::format("{} < {}", id, text),
                      .approval_key = "input:" + id,
                      .risk = perms::command_risk(context.project, text),
                      .kind = ApprovalKind::Command,
                      .preview = session::preview::Command{text},
                      .action = action::ProcessInput{id, text}};
}

// Only the presence of the id is checked here, not whether such a process exists.
Result<PreparedCall> prepare_process_kill(const ToolContext& /*context*/,
                                          const nlohmann::json& args) {
  auto id = TRY(required_string_argument(args, "id"));
  return reading(id, action::ProcessKill{id});
}

Result<PreparedCall> prepare_skill(const ToolContext& /*context*/, const nlohmann::json& args) {
  auto name = TRY(required_string_argument(args, "name"));
  return reading(name, action::ReadSkill{name, non_empty_argument(args, "file")});
}

// An empty string counts as present, so a caller that needs content must test for it, as
// prepare_run_command does.
Result<std::string> required_string_argument(const nlohmann::json& args, std::string_view name) {
  auto text = string_argument(args, name);
  if (!text) return fail(fmt::format("The '{}' argument is required.", name));
  return std::move(*text);
}

}  // namespace tarnix::tools
