#include "session/session_record.hpp"

#include <cmath>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "json/fields.hpp"
#include "platform/random.hpp"

namespace tarnix::session {
namespace {

double finite_or_zero(double v) {
  return std::isfinite(v) ? v : 0.0;
}

Result<Change> read_change(const json::Node& node) {
  Change c;
  TRY(json::read_record(node, "struct Change", json::required_field("path", c.path),
                        json::optional_field("before", c.before),
                        json::required_field("after", c.after)));
  return c;
}

Result<TurnChanges> read_turn_changes(const json::Node& node) {
  TurnChanges t;
  TRY(json::read_record(node, "struct TurnChanges",
                        json::required_field("changes", t.changes, json::array_of(read_change))));
  return t;
}

Result<Totals> read_totals(const json::Node& node) {
  Totals t;
  TRY(json::read_record(node, "struct Totals", json::optional_field("inputTokens", t.input_tokens),
                        json::optional_field("outputTokens", t.output_tokens),
                        json::optional_field("chargeUsd", t.charge_usd)));
  return t;
}

Result<Session> read_session_node(const json::Node& node) {
  Session s;
  TRY(json::read_record(
      node, "struct Session", json::optional_field("id", s.id),
      json::optional_field("title", s.title), json::optional_field("project", s.project),
      json::optional_field("model", s.model), json::optional_field("created", s.created),
      json::optional_field("updated", s.updated),
      json::optional_field("messages", s.messages,
                           json::array_of([](const json::Node& n) { return read_message(n); })),
      json::optional_field("transcript", s.transcript,
                           json::array_of([](const json::Node& n) { return read_item(n); })),
      json::optional_field("todos", s.todos,
                           json::array_of([](const json::Node& n) { return read_todo(n); })),
      json::optional_field("checkpoints", s.checkpoints, json::array_of(read_turn_changes)),
      json::optional_field("totals", s.totals, read_totals)));
  return s;
}

}  // namespace

Session new_session(std::string_view project, std::string_view model) {
  Session s;
  s.id = platform::uuid_v4_hex();
  s.project = std::string(project);
  s.model = std::string(model);
  s.created = base::now_ms();
  s.updated = base::now_ms();
  return s;
}

std::string title_from_display(std::string_view display) {
  std::string_view line = display.substr(0, display.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(base::cut_chars(line, kMaxTitleChars));
}

void apply_title_rule(Session& s, std::string_view display) {
  if (s.title.empty()) s.title = title_from_display(display);
}

void add_checkpoint(Session& s, TurnChanges changes) {
  if (changes.changes.empty()) return;
  s.checkpoints.push_back(std::move(changes));
  if (s.checkpoints.size() > kMaxCheckpoints) {
    s.checkpoints.erase(s.checkpoints.begin(),
                        s.checkpoints.end() - static_cast<std::ptrdiff_t>(kMaxCheckpoints));
  }
}

void write_totals(json::Writer& w, const Totals& t) {
  w.begin_object();
  w.key("inputTokens").u64(t.input_tokens);
  w.key("outputTokens").u64(t.output_tokens);
  w.key("chargeUsd").f64(finite_or_zero(t.charge_usd));
  w.end_object();
}

void write_todo(json::Writer& w, const Todo& t) {
  w.begin_object();
  w.key("content").string(t.content);
  w.key("status").string(t.status);
  w.end_object();
}

void write_session(json::Writer& w, const Session& s) {
  w.begin_object();
  w.key("id").string(s.id);
  w.key("title").string(s.title);
  w.key("project").string(s.project);
  w.key("model").string(s.model);
  w.key("created").u64(s.created);
  w.key("updated").u64(s.updated);
  w.key("messages").begin_array();
  for (const auto& m : s.messages) write_message(w, m);
  w.end_array();
  w.key("transcript").begin_array();
  for (const auto& i : s.transcript) write_item(w, i);
  w.end_array();
  w.key("todos").begin_array();
  for (const auto& t : s.todos) write_todo(w, t);
  w.end_array();
  w.key("checkpoints").begin_array();
  for (const auto& turn : s.checkpoints) {
    w.begin_object().key("changes").begin_array();
    for (const auto& c : turn.changes) {
      w.begin_object();
      w.key("path").string(c.path);
      w.key("before");
      if (c.before) {
        w.string(*c.before);
      } else {
        w.null();
      }
      w.key("after").string(c.after);
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_array();
  w.key("totals");
  write_totals(w, s.totals);
  w.end_object();
}

std::string session_to_compact(const Session& s) {
  json::Writer w;
  write_session(w, s);
  return w.take();
}

void write_head(json::Writer& w, const Head& h) {
  w.begin_object();
  w.key("id").string(h.id);
  w.key("title").string(h.title);
  w.key("project").string(h.project);
  w.key("updated").u64(h.updated);
  w.end_object();
}

std::string head_to_compact(const Head& h) {
  json::Writer w;
  write_head(w, h);
  return w.take();
}

nlohmann::json head_to_json(const Head& h) {
  return nlohmann::json{
      {"id", h.id}, {"title", h.title}, {"project", h.project}, {"updated", h.updated}};
}

nlohmann::json todo_to_json(const Todo& t) {
  return nlohmann::json{{"content", t.content}, {"status", t.status}};
}

nlohmann::json totals_to_json(const Totals& t) {
  return nlohmann::json{{"inputTokens", t.input_tokens},
                        {"outputTokens", t.output_tokens},
                        {"chargeUsd", finite_or_zero(t.charge_usd)}};
}

Result<Session> read_session(std::string_view bytes) {
  return read_session_node(TRY(json::parse(bytes)));
}

Result<Session> read_session(const json::Node& node) {
  return read_session_node(node);
}

Result<Head> read_head(std::string_view bytes) {
  return read_head(TRY(json::parse(bytes)));
}

Result<Head> read_head(const json::Node& node) {
  Head h;
  TRY(json::read_record(
      node, "struct Head", json::required_field("id", h.id), json::required_field("title", h.title),
      json::required_field("project", h.project), json::required_field("updated", h.updated)));
  return h;
}

Result<Todo> read_todo(const json::Node& node) {
  Todo t;
  TRY(json::read_record(node, "struct Todo", json::required_field("content", t.content),
                        json::required_field("status", t.status)));
  return t;
}

Result<Todo> read_todo(const nlohmann::json& value) {
  if (!value.is_object()) return fail("invalid type: expected a to-do object");
  Todo t;
  for (auto [key, out] : {std::pair{"content", &t.content}, std::pair{"status", &t.status}}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_string())
      return fail(std::string("invalid type for `") + key + "`, expected a string");
    *out = it->get<std::string>();
  }
  return t;
}

}  // namespace tarnix::session
