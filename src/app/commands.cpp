/*
 * Declares the commands with their arguments and handlers, and turns a JSON argument object into
 * typed values. find_command looks a name up in a table such as command_table, read_args walks the
 * declarations of that command, and read_value picks the reader for each declared type. The values
 * end up in Args, where they are fetched by key. Reading stops at the first argument that is
 * missing or does not fit, with an error that names the key and the command.
 */
#include "app/commands.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "app/dispatcher.hpp"
#include "app/git_commands.hpp"
#include "app/handlers.hpp"
#include "app/mcp_commands.hpp"
#include "app/plugin_commands.hpp"
#include "app/project_files.hpp"
#include "app/session_commands.hpp"
#include "app/session_sink.hpp"
#include "app/session_turn.hpp"
#include "app/settings_commands.hpp"
#include "app/sign_in_commands.hpp"
#include "app/terminal_commands.hpp"
#include "app/usage_commands.hpp"
#include "json/record.hpp"

namespace tarnix::app {

namespace {

using enum ArgType;
using enum CommandKind;

// Rows of the table share these lists. The keys are the names expected in the JSON object and also
// the names under which the values are fetched from Args, so a renamed key has to change in both
// places.
constexpr ArgDecl kDays[] = {{"days", OptionalU32}};
constexpr ArgDecl kUrl[] = {{"url", Text}};
constexpr ArgDecl kPatch[] = {{"patch", SettingsPatch}};
constexpr ArgDecl kPath[] = {{"path", Text}};
constexpr ArgDecl kProject[] = {{"project", Text}};
constexpr ArgDecl kProjectHash[] = {{"project", Text}, {"hash", Text}};
constexpr ArgDecl kProjectQuery[] = {{"project", Text}, {"query", Text}};
constexpr ArgDecl kId[] = {{"id", Text}};
constexpr ArgDecl kIdModel[] = {{"id", Text}, {"model", Text}};
// The whole message request sits under the single key "args" and is read as one value by
// session::read_send_args.
constexpr ArgDecl kSend[] = {{"args", SendArgs}};
constexpr ArgDecl kAnswer[] = {{"id", Text}, {"approval", Text}, {"decision", Decision}};
constexpr ArgDecl kSetMode[] = {{"id", Text}, {"mode", Mode}};
constexpr ArgDecl kTermOpen[] = {{"project", Text}, {"cols", U16}, {"rows", U16}};
constexpr ArgDecl kTermWrite[] = {{"id", Text}, {"data", Text}};
constexpr ArgDecl kTermResize[] = {{"id", Text}, {"cols", U16}, {"rows", U16}};
constexpr ArgDecl kProjectId[] = {{"project", Text}, {"id", Text}};
constexpr ArgDecl kProjectPath[] = {{"project", Text}, {"path", Text}};
constexpr ArgDecl kProjectMessage[] = {{"project", Text}, {"message", Text}};
constexpr ArgDecl kProjectName[] = {{"project", Text}, {"name", Text}};
constexpr ArgDecl kSource[] = {{"source", Text}};
constexpr ArgDecl kName[] = {{"name", Text}};
constexpr ArgDecl kNameEnabled[] = {{"name", Text}, {"enabled", Bool}};

}  // namespace

std::span<const Command> command_table() {
  // Static, so the returned span stays valid after the call and the table is built once.
  static const Command kCommands[] = {
      {"bootstrap", Sync, {}, handlers::bootstrap},
      {"sign_in_cancel", Sync, {}, handlers::sign_in_cancel},
      {"sign_out", Sync, {}, handlers::sign_out},
      {"usage", Task, kDays, handlers::usage},
      {"models", Task, {}, handlers::models},
      {"open_url", Sync, kUrl, handlers::open_url},
      {"save_settings", Sync, kPatch, handlers::save_settings},
      {"add_project", Sync, kPath, handlers::add_project},
      {"project_info", Sync, kProject, handlers::project_info},
      {"mcp_trust", Sync, kProjectHash, handlers::mcp_trust},
      {"mcp_status", Task, kProject, handlers::mcp_status},
      {"add_to_path", Task, {}, handlers::add_to_path},
      {"sign_in", Task, {}, handlers::sign_in},
      {"project_files", Task, kProjectQuery, handlers::project_files},
      {"sessions", Sync, {}, handlers::sessions},
      {"session_load", Sync, kId, handlers::session_load},
      {"session_delete", Sync, kId, handlers::session_delete},
      {"session_undo", Sync, kId, handlers::session_undo},
      {"session_compact", Task, kIdModel, handlers::session_compact},
      {"send_message", Task, kSend, handlers::send_message},
      {"stop", Sync, kId, handlers::stop},
      {"answer", Sync, kAnswer, handlers::answer},
      {"set_mode", Sync, kSetMode, handlers::set_mode},
      {"term_open", Sync, kTermOpen, handlers::term_open},
      {"term_write", Sync, kTermWrite, handlers::term_write},
      {"term_resize", Sync, kTermResize, handlers::term_resize},
      {"term_close", Sync, kId, handlers::term_close},
      {"processes", Sync, kProject, handlers::processes},
      {"process_kill", Sync, kProjectId, handlers::process_kill},
      {"git_status", Task, kProject, handlers::git_status},
      {"git_diff", Task, kProjectPath, handlers::git_diff},
      {"git_commit", Task, kProjectMessage, handlers::git_commit},
      {"worktree_add", Task, kProjectName, handlers::worktree_add},
      {"worktree_remove", Task, kProjectPath, handlers::worktree_remove},
      {"plugins", Sync, {}, handlers::plugins},
      {"plugin_install", Task, kSource, handlers::plugin_install},
      {"plugin_remove", Sync, kName, handlers::plugin_remove},
      {"plugin_enable", Sync, kNameEnabled, handlers::plugin_enable},
      {"install_vscode", Task, {}, handlers::install_vscode},
  };
  return kCommands;
}

// Names must match exactly, letter case included. If two rows had the same name, the first would
// win.
const Command* find_command(std::string_view name, std::span<const Command> commands) {
  for (const Command& command : commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

namespace {

// The last member with this key, or nullptr.
const json::Node* member(const json::Node& args, std::string_view key) {
  // Anything but an object has no members, so a command without required arguments accepts any
  // JSON value here, while the others report their first required key as missing.
  if (args.kind != json::Kind::Object) return nullptr;
  const json::Node* found = nullptr;
  // Runs to the end on purpose, so the last duplicate wins: {"id":"a","id":"b"} gives "b".
  for (const json::Member& m : args.members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

Result<uint64_t> read_unsigned(const json::Node& node, uint64_t max) {
  const uint64_t v = TRY(json::read_u64(node));
  // Checked before the callers narrow the number, so their casts lose nothing. A `cols` of 70000
  // is refused with "expected an integer from 0 to 65535" instead of wrapping round to 4464.
  if (v > max) {
    return fail(json::error_at(
        fmt::format("invalid value: integer `{}`, expected an integer from 0 to {}", v, max),
        node.pos));
  }
  return v;
}

// Names the variant alternative by its exact type, so no implicit conversion can pick another one.
// An error in `r` is passed on unchanged.
template <class T>
Result<ArgValue> wrap(Result<T> r) {
  return ArgValue(std::in_place_type<T>, TRY(std::move(r)));
}

Result<ArgValue> read_value(ArgType type, const json::Node& node) {
  switch (type) {
    case Text:
      return wrap(json::read_string(node));
    case U16: {
      const uint64_t v = TRY(read_unsigned(node, std::numeric_limits<uint16_t>::max()));
      return ArgValue(std::in_place_type<uint16_t>, static_cast<uint16_t>(v));
    }
    case U32:
    case OptionalU32: {
      // An explicit null means the same as a missing key, but only for the optional type; a plain
      // U32 goes on to the number reader.
      if (type == OptionalU32 && node.is_null()) return ArgValue();
      const uint64_t v = TRY(read_unsigned(node, std::numeric_limits<uint32_t>::max()));
      return ArgValue(std::in_place_type<uint32_t>, static_cast<uint32_t>(v));
    }
    case Bool:
      return wrap(json::read_bool(node));
    case SettingsPatch:
      return wrap(session::read_settings_patch(node));
    case SendArgs:
      return wrap(session::read_send_args(node));
    case Decision:
      return wrap(perms::read_decision(node));
    case Mode:
      return wrap(session::parse_mode(node));
  }
  // Reached by a type that has no case above; a new ArgType needs its own case, or every command
  // that uses it fails here.
  return fail("unknown argument type");
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// Gives no value for a missing key and for null alike. The argument must be declared as a 32-bit
// number, since std::get throws when the variant holds another type.
std::optional<uint32_t> Args::optional_u32(std::string_view key) const {
  const ArgValue& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<uint32_t>(v);
}

// The reference points into this Args and is valid only as long as it lives.
const ArgValue& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  // Signals a mismatch between a handler and its declaration, not bad input: read_args stores an
  // entry for every declared argument or fails.
  throw std::out_of_range(fmt::format("the command has no argument `{}`", key));
}

// Keys that the command does not declare are ignored.
Result<Args> read_args(const Command& command, const json::Node& args) {
  Args out;
  for (const ArgDecl& arg : command.args) {
    const json::Node* node = member(args, arg.key);
    if (node == nullptr) {
      if (arg.type == OptionalU32) {
        // The empty entry is needed: without it, asking for an omitted `days` would throw in
        // Args::find instead of giving no value.
        out.values_.emplace_back(arg.key, ArgValue());
        continue;
      }
      // For `stop` without an id this reads: invalid args `id` for command `stop`: command stop
      // missing required key id.
      return fail(
          invalid_args_text(arg.key, command.name, missing_key_text(command.name, arg.key)));
    }
    auto value = read_value(arg.type, *node);
    if (!value) return fail(invalid_args_text(arg.key, command.name, value.error().message));
    out.values_.emplace_back(arg.key, std::move(*value));
  }
  return out;
}

}  // namespace tarnix::app
