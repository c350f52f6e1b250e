/*
 * Translates between the front end's JSON and the typed records of a turn. Events and approval
 * questions go out as JSON objects, while attachments and the arguments that start a turn come in
 * through field readers that stop at the first error. Enum values cross as names, matched by
 * position with the name arrays.
 */
#include "session/front_end_records.hpp"

#include <cmath>

#include "base/overloaded.hpp"
#include "json/fields.hpp"

namespace tarnix::session {

nlohmann::json agent_event_to_json(const AgentEvent& event) {
  using nlohmann::json;
  // std::visit needs a handler for each alternative, so a new event type does not compile until it
  // gets one here. Each braced list of string-keyed pairs becomes a JSON object, not an array.
  return std::visit(
      Overloaded{
          [](const event::Text& e) {
            return json{{"kind", "text"}, {"text", e.text}};
          },
          [](const event::Thinking& e) {
            return json{{"kind", "thinking"}, {"text", e.text}};
          },
          [](const event::ToolStart& e) {
            return json{{"kind", "toolStart"}, {"id", e.id}, {"name", e.name}, {"title", e.title}};
          },
          [](const event::ToolEnd& e) {
            return json{{"kind", "toolEnd"}, {"id", e.id}};
          },
          [](const event::ItemAdded& e) {
            return json{{"kind", "item"}, {"item", item_to_json(e.item)}};
          },
          [](const event::Todos& e) {
            json todos = json::array();
            for (const auto& t : e.todos) todos.push_back(todo_to_json(t));
            return json{{"kind", "todos"}, {"todos", std::move(todos)}};
          },
          [](const event::Usage& e) {
            // A NaN or infinite charge has no JSON number, so it is replaced by null here; the
            // value in memory then already matches what is sent.
            return json{{"kind", "usage"},
                        {"inputTokens", e.input_tokens},
                        {"outputTokens", e.output_tokens},
                        {"chargeUsd", std::isfinite(e.charge_usd) ? json(e.charge_usd) : json()},
                        {"model", e.model}};
          },
          [](const event::Status& e) {
            return json{{"kind", "status"}, {"code", e.code}};
          },
          [](const event::Error& e) {
            return json{{"kind", "error"}, {"code", e.code}, {"message", e.message}};
          },
      },
      event);
}

nlohmann::json approval_request_to_json(const ApprovalRequest& r) {
  using nlohmann::json;
  // An absent risk becomes null and keeps its key.
  return json{{"id", r.id},
              {"name", r.name},
              {"title", r.title},
              {"kind", approval_kind_name(r.kind)},
              {"risk", r.risk ? json(*r.risk) : json()},
              {"preview", preview_to_json(r.preview)},
              {"rememberable", r.rememberable}};
}

std::string_view approval_kind_name(ApprovalKind kind) {
  // The enumerator's value is the index: Command is 2 and gives "command". Reordering the enum or
  // the array alone would send wrong names, and a value past the last name would read out of
  // bounds.
  return kApprovalKindNames[static_cast<size_t>(kind)];
}

Result<Attachment> read_attachment(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "struct Attachment"));
  Attachment attachment;
  // Receives the position of the matched name, so "text" gives 1, which the cast below turns into
  // AttachmentKind::Text. The enum must keep the order of kAttachmentKindNames.
  size_t kind = 0;
  TRY(json::read_fields(f, json::required_field("kind", kind, json::one_of(kAttachmentKindNames)),
                        json::required_field("name", attachment.name),
                        json::required_field("data", attachment.data)));
  attachment.kind = static_cast<AttachmentKind>(kind);
  return attachment;
}

Result<SendArgs> read_send_args(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "struct SendArgs"));
  SendArgs args;
  // Each attachment goes through read_attachment, so one bad entry refuses the whole call. Without
  // the optional keys, session_id stays unset and attachments empty.
  TRY(json::read_fields(
      f, json::optional_field("sessionId", args.session_id),
      json::required_field("project", args.project), json::required_field("display", args.display),
      json::required_field("prompt", args.prompt), json::required_field("model", args.model),
      json::required_field("mode", args.mode, parse_mode),
      json::optional_field("attachments", args.attachments, json::array_of(read_attachment))));
  return args;
}

}  // namespace tarnix::session
