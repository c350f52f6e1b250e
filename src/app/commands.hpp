#pragma once
// The commands of the front end, one row each: its name, whether it answers
// at once or as a task of its own, the arguments it reads from the call's
// JSON object (in the order they are read), and its handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/reply.hpp"
#include "base/error.hpp"
#include "json/node.hpp"
#include "perms/permissions.hpp"
#include "session/front_end_records.hpp"
#include "session/settings.hpp"

namespace tarnix::app {

enum class CommandKind {
  Sync,  // answered before the dispatcher returns
  Task,  // answered later by a task on the task pool
};

enum class ArgType {
  Text,
  U16,
  U32,
  OptionalU32,  // absent or null gives no value
  Bool,
  SettingsPatch,
  SendArgs,
  Decision,
  Mode,
};

// One argument a command reads: its key in the call's object and its type.
struct ArgDecl {
  std::string_view key;
  ArgType type;
};

struct CommandContext;  // app/dispatcher.hpp

// Answers one call; an empty one leaves its command unavailable.
using Handler = std::function<Answer(CommandContext&)>;

struct Command {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgDecl> args;
  Handler handler;
};

// Every command, each with its handler.
std::span<const Command> command_table();

// The command of the table with exactly this name (case-sensitive, whole),
// or nullptr.
const Command* find_command(std::string_view name,
                            std::span<const Command> commands = command_table());

// "Command {} not found"
std::string command_not_found_text(std::string_view name);
// "invalid args `{}` for command `{}`: {}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);

using ArgValue =
    std::variant<std::monostate, std::string, uint16_t, uint32_t, bool, session::SettingsPatch,
                 session::SendArgs, perms::Decision, session::Mode>;

// The arguments of one call, read by the command's table entry. Accessors
// take an argument's key; asking for a key the command does not have, or with the
// wrong type, throws (a fault of the handler, answered as a failed call).
class Args {
 public:
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  uint16_t u16(std::string_view key) const { return get<uint16_t>(key); }
  uint32_t u32(std::string_view key) const { return get<uint32_t>(key); }
  std::optional<uint32_t> optional_u32(std::string_view key) const;
  bool boolean(std::string_view key) const { return get<bool>(key); }
  const session::SettingsPatch& patch(std::string_view key) const {
    return get<session::SettingsPatch>(key);
  }
  const session::SendArgs& send_args(std::string_view key) const {
    return get<session::SendArgs>(key);
  }
  const perms::Decision& decision(std::string_view key) const { return get<perms::Decision>(key); }
  session::Mode mode(std::string_view key) const { return get<session::Mode>(key); }

 private:
  friend Result<Args> read_args(const Command& command, const json::Node& args);
  const ArgValue& find(std::string_view key) const;
  template <class T>
  const T& get(std::string_view key) const {
    return std::get<T>(find(key));
  }
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads every argument of the command from the call's object, in the order
// its table entry lists them.
// The first that is missing or unreadable fails with the invalid-args text.
// Members the command does not read are ignored; a value that is not an
// object has no members. Of a repeated key the last value counts.
Result<Args> read_args(const Command& command, const json::Node& args);

}  // namespace tarnix::app
