#pragma once
// Records that cross the boundary to the desktop front end: what the agent
// reports while a turn runs, the approval question, and the arguments of
// the command that starts a turn.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/node.hpp"
#include "session/session_record.hpp"
#include "session/settings.hpp"
#include "session/transcript.hpp"

namespace tarnix::session {

namespace event {
// The next piece of the answer text.
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
// The next piece of the model's reasoning.
struct Thinking {
  std::string text;
  bool operator==(const Thinking&) const = default;
};
struct ToolStart {
  std::string id;
  std::string name;
  std::string title;
  bool operator==(const ToolStart&) const = default;
};
struct ToolEnd {
  std::string id;
  bool operator==(const ToolEnd&) const = default;
};
// An item was added to the transcript.
struct ItemAdded {
  Item item;
  bool operator==(const ItemAdded&) const = default;
};
// The whole new to-do list.
struct Todos {
  std::vector<Todo> todos;
  bool operator==(const Todos&) const = default;
};
// What one model request used.
struct Usage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  double charge_usd = 0.0;
  std::string model;
  bool operator==(const Usage&) const = default;
};
// A progress state shown while nothing streams, such as "compacting".
struct Status {
  std::string code;
  bool operator==(const Status&) const = default;
};
// A failed request.
struct Error {
  std::string code;
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace event

// What the agent reports while a turn runs; "kind" names the variant.
using AgentEvent =
    std::variant<event::Text, event::Thinking, event::ToolStart, event::ToolEnd, event::ItemAdded,
                 event::Todos, event::Usage, event::Status, event::Error>;

// The event as a JSON object (keys ascending). A charge that is not finite
// is written as null.
nlohmann::json agent_event_to_json(const AgentEvent& event);

// What a tool call would do, for the approval question.
enum class ApprovalKind { Read, Edit, Command, Network, Mcp };

inline constexpr std::array<std::string_view, 5> kApprovalKindNames = {"read", "edit", "command",
                                                                       "network", "mcp"};

std::string_view approval_kind_name(ApprovalKind kind);

// The question put to the person before a tool call that needs permission.
struct ApprovalRequest {
  std::string id;  // the tool call's id
  std::string name;
  std::string title;
  ApprovalKind kind = ApprovalKind::Read;
  std::optional<std::string> risk;  // warning label of a risky action
  Preview preview;
  bool rememberable = false;  // an "always" answer can be remembered

  bool operator==(const ApprovalRequest&) const = default;
};

// Every key (ascending); `risk` null when there is none.
nlohmann::json approval_request_to_json(const ApprovalRequest& request);

enum class AttachmentKind { Image, Text };

inline constexpr std::array<std::string_view, 2> kAttachmentKindNames = {"image", "text"};

// A file attached to a message. Image data is a data URL, text data the
// file's text; neither is checked here.
struct Attachment {
  AttachmentKind kind = AttachmentKind::Text;
  std::string name;
  std::string data;

  bool operator==(const Attachment&) const = default;
};

// The argument of the command that starts a turn.
struct SendArgs {
  std::optional<std::string> session_id;  // none starts a new session
  std::string project;
  std::string display;  // the message as the transcript shows it
  std::string prompt;   // the text sent to the model
  std::string model;
  Mode mode = Mode::Ask;
  std::vector<Attachment> attachments;

  bool operator==(const SendArgs&) const = default;
};

// Reads one attachment object: `kind` ("image" or "text"), `name` and `data`
// required, other keys skipped.
Result<Attachment> read_attachment(const json::Node& node);

// Reads the arguments object; the first problem fails the whole read.
Result<SendArgs> read_send_args(const json::Node& node);

}  // namespace tarnix::session
