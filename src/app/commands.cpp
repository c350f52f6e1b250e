#include "app/commands.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "json/record.hpp"

namespace tarnix::app {

namespace {

using enum ArgType;
using enum CommandKind;

constexpr ArgSpec kDays[] = {{"days", OptionalU32}};
constexpr ArgSpec kUrl[] = {{"url", Text}};
constexpr ArgSpec kPatch[] = {{"patch", SettingsPatch}};
constexpr ArgSpec kPath[] = {{"path", Text}};
constexpr ArgSpec kProject[] = {{"project", Text}};
constexpr ArgSpec kProjectHash[] = {{"project", Text}, {"hash", Text}};
constexpr ArgSpec kProjectQuery[] = {{"project", Text}, {"query", Text}};
constexpr ArgSpec kId[] = {{"id", Text}};
constexpr ArgSpec kIdModel[] = {{"id", Text}, {"model", Text}};
constexpr ArgSpec kSend[] = {{"args", SendArgs}};
constexpr ArgSpec kAnswer[] = {{"id", Text}, {"approval", Text}, {"decision", Decision}};
constexpr ArgSpec kSetMode[] = {{"id", Text}, {"mode", Mode}};
constexpr ArgSpec kTermOpen[] = {{"project", Text}, {"cols", U16}, {"rows", U16}};
constexpr ArgSpec kTermWrite[] = {{"id", Text}, {"data", Text}};
constexpr ArgSpec kTermResize[] = {{"id", Text}, {"cols", U16}, {"rows", U16}};
constexpr ArgSpec kProjectId[] = {{"project", Text}, {"id", Text}};
constexpr ArgSpec kProjectPath[] = {{"project", Text}, {"path", Text}};
constexpr ArgSpec kProjectMessage[] = {{"project", Text}, {"message", Text}};
constexpr ArgSpec kProjectName[] = {{"project", Text}, {"name", Text}};
constexpr ArgSpec kSource[] = {{"source", Text}};
constexpr ArgSpec kName[] = {{"name", Text}};
constexpr ArgSpec kNameEnabled[] = {{"name", Text}, {"enabled", Bool}};

const CommandSpec kCommands[] = {
    {"bootstrap", Sync, {}},
    {"sign_in_cancel", Sync, {}},
    {"sign_out", Sync, {}},
    {"usage", Task, kDays},
    {"models", Task, {}},
    {"open_url", Sync, kUrl},
    {"save_settings", Sync, kPatch},
    {"add_project", Sync, kPath},
    {"project_info", Sync, kProject},
    {"mcp_trust", Sync, kProjectHash},
    {"mcp_status", Task, kProject},
    {"add_to_path", Task, {}},
    {"sign_in", Task, {}},
    {"project_files", Task, kProjectQuery},
    {"sessions", Sync, {}},
    {"session_load", Sync, kId},
    {"session_delete", Sync, kId},
    {"session_undo", Sync, kId},
    {"session_compact", Task, kIdModel},
    {"send_message", Task, kSend},
    {"stop", Sync, kId},
    {"answer", Sync, kAnswer},
    {"set_mode", Sync, kSetMode},
    {"term_open", Sync, kTermOpen},
    {"term_write", Sync, kTermWrite},
    {"term_resize", Sync, kTermResize},
    {"term_close", Sync, kId},
    {"processes", Sync, kProject},
    {"process_kill", Sync, kProjectId},
    {"git_status", Task, kProject},
    {"git_diff", Task, kProjectPath},
    {"git_commit", Task, kProjectMessage},
    {"worktree_add", Task, kProjectName},
    {"worktree_remove", Task, kProjectPath},
    {"plugins", Sync, {}},
    {"plugin_install", Task, kSource},
    {"plugin_remove", Sync, kName},
    {"plugin_enable", Sync, kNameEnabled},
    {"install_vscode", Task, {}},
};

// The last member with this key, or nullptr.
const json::Node* member(const json::Node& args, std::string_view key) {
  if (args.kind != json::Kind::Object) return nullptr;
  const json::Node* found = nullptr;
  for (const json::Member& m : args.members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

Result<uint64_t> read_unsigned(const json::Node& node, uint64_t max) {
  auto v = json::read_u64(node);
  if (!v) return v;
  if (*v > max) {
    return fail(json::error_at(
        fmt::format("invalid value: integer `{}`, expected an integer from 0 to {}", *v, max),
        node.pos));
  }
  return v;
}

template <class T>
Result<ArgValue> wrap(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  return ArgValue(std::in_place_type<T>, std::move(*r));
}

Result<ArgValue> read_value(ArgType type, const json::Node& node) {
  switch (type) {
    case Text:
      return wrap(json::read_string(node));
    case U16: {
      auto v = read_unsigned(node, std::numeric_limits<uint16_t>::max());
      if (!v) return fail(std::move(v.error()));
      return ArgValue(std::in_place_type<uint16_t>, static_cast<uint16_t>(*v));
    }
    case U32:
    case OptionalU32: {
      if (type == OptionalU32 && node.is_null()) return ArgValue();
      auto v = read_unsigned(node, std::numeric_limits<uint32_t>::max());
      if (!v) return fail(std::move(v.error()));
      return ArgValue(std::in_place_type<uint32_t>, static_cast<uint32_t>(*v));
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
  return fail("unknown argument type");
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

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

std::optional<uint32_t> Args::optional_u32(std::string_view key) const {
  const ArgValue& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<uint32_t>(v);
}

const ArgValue& Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::out_of_range(fmt::format("the command has no argument `{}`", key));
}

Result<Args> read_args(const CommandSpec& spec, const json::Node& args) {
  Args out;
  for (const ArgSpec& arg : spec.args) {
    const json::Node* node = member(args, arg.key);
    if (node == nullptr) {
      if (arg.type == OptionalU32) {
        out.values_.emplace_back(arg.key, ArgValue());
        continue;
      }
      return fail(invalid_args_text(arg.key, spec.name, missing_key_text(spec.name, arg.key)));
    }
    auto value = read_value(arg.type, *node);
    if (!value) return fail(invalid_args_text(arg.key, spec.name, value.error().message));
    out.values_.emplace_back(arg.key, std::move(*value));
  }
  return out;
}

}  // namespace tarnix::app
