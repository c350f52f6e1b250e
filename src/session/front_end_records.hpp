#pragma once
// Records that cross the boundary to the desktop front end: what the agent
// reports while a turn runs, the approval question, and the arguments of
// the command that starts a turn.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/node.hpp"
#include "session/settings.hpp"

namespace tarnix::session {

// What a tool call would do, for the approval question.
enum class ApprovalKind { Read, Edit, Command, Network, Mcp };

inline constexpr std::array<std::string_view, 5> kApprovalKindNames = {"read", "edit", "command",
                                                                       "network", "mcp"};

std::string_view approval_kind_name(ApprovalKind kind);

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
