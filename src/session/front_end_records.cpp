#include "session/front_end_records.hpp"

#include <cmath>

#include "base/overloaded.hpp"
#include "json/record.hpp"

namespace tarnix::session {

namespace {

Result<std::string> required_string(const json::Fields& fields, std::string_view key) {
  auto node = fields.required(key);
  if (!node) return fail(node.error());
  return json::read_string(**node);
}

}  // namespace

nlohmann::json agent_event_to_json(const AgentEvent& event) {
  using nlohmann::json;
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
  return json{{"id", r.id},
              {"name", r.name},
              {"title", r.title},
              {"kind", approval_kind_name(r.kind)},
              {"risk", r.risk ? json(*r.risk) : json()},
              {"preview", preview_to_json(r.preview)},
              {"rememberable", r.rememberable}};
}

std::string_view approval_kind_name(ApprovalKind kind) {
  return kApprovalKindNames[static_cast<size_t>(kind)];
}

Result<Attachment> read_attachment(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct Attachment");
  if (!fields) return fail(fields.error());
  auto kind_node = fields->required("kind");
  if (!kind_node) return fail(kind_node.error());
  auto kind = json::read_variant(**kind_node, kAttachmentKindNames);
  if (!kind) return fail(kind.error());

  Attachment attachment;
  attachment.kind = static_cast<AttachmentKind>(*kind);
  auto name = required_string(*fields, "name");
  if (!name) return fail(name.error());
  attachment.name = std::move(*name);
  auto data = required_string(*fields, "data");
  if (!data) return fail(data.error());
  attachment.data = std::move(*data);
  return attachment;
}

Result<SendArgs> read_send_args(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct SendArgs");
  if (!fields) return fail(fields.error());
  SendArgs args;

  auto session_id = fields->optional("sessionId");
  if (!session_id) return fail(session_id.error());
  if (*session_id) {
    auto id = json::read_optional_string(**session_id);
    if (!id) return fail(id.error());
    args.session_id = std::move(*id);
  }

  for (auto [key, out] : {std::pair{"project", &args.project}, std::pair{"display", &args.display},
                          std::pair{"prompt", &args.prompt}, std::pair{"model", &args.model}}) {
    auto text = required_string(*fields, key);
    if (!text) return fail(text.error());
    *out = std::move(*text);
  }

  auto mode_node = fields->required("mode");
  if (!mode_node) return fail(mode_node.error());
  auto mode = parse_mode(**mode_node);
  if (!mode) return fail(mode.error());
  args.mode = *mode;

  auto list = fields->optional("attachments");
  if (!list) return fail(list.error());
  if (*list) {
    const json::Node& items = **list;
    if (items.kind != json::Kind::Array) return fail(json::type_error(items, "a sequence"));
    for (const auto& item : items.items) {
      auto attachment = read_attachment(item);
      if (!attachment) return fail(attachment.error());
      args.attachments.push_back(std::move(*attachment));
    }
  }
  return args;
}

}  // namespace tarnix::session
