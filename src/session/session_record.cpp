#include "session/session_record.hpp"

#include <array>
#include <cmath>
#include <span>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "json/record.hpp"

namespace tarnix::session {
namespace {

struct Key {
  std::string_view name;
  bool required;
};

Error length_error(const json::Node& node, size_t expected, bool at_most) {
  return json::error_at("invalid length " + std::to_string(node.items.size()) + ", expected " +
                            (at_most ? "at most " : "") + std::to_string(expected) + " elements",
                        node.pos);
}

// Reads a record given as an object, or as an array of its values in key
// order. `array_min` is how many leading values the array form must hold.
// `field(index, node)` reads the value of key `index`.
template <class F>
Result<void> read_record(const json::Node& node, std::span<const Key> keys, size_t array_min,
                         std::string_view expected, F&& field) {
  if (node.kind == json::Kind::Array) {
    const size_t n = node.items.size();
    if (n > keys.size()) return fail(length_error(node, keys.size(), true));
    if (n < array_min) return fail(length_error(node, keys.size(), false));
    for (size_t i = 0; i < n; ++i) {
      if (auto r = field(i, node.items[i]); !r) return r;
    }
    return {};
  }
  auto fields = json::Fields::of(node, expected);
  if (!fields) return fail(fields.error());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto value = keys[i].required ? fields->required(keys[i].name) : fields->optional(keys[i].name);
    if (!value) return fail(value.error());
    if (*value) {
      if (auto r = field(i, **value); !r) return r;
    }
  }
  return {};
}

template <class T>
Result<void> store(T& out, Result<T> value) {
  if (!value) return fail(value.error());
  out = std::move(*value);
  return {};
}

template <class T, class Reader>
Result<std::vector<T>> read_list(const json::Node& node, Reader read) {
  if (node.kind != json::Kind::Array) return fail(json::type_error(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto value = read(item);
    if (!value) return fail(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

double finite_or_zero(double v) {
  return std::isfinite(v) ? v : 0.0;
}

Result<Change> read_change(const json::Node& node) {
  static constexpr std::array<Key, 3> keys{{{"path", true}, {"before", false}, {"after", true}}};
  Change c;
  auto r = read_record(node, keys, keys.size(), "struct Change",
                       [&](size_t i, const json::Node& v) -> Result<void> {
                         switch (i) {
                           case 0:
                             return store(c.path, json::read_string(v));
                           case 1:
                             return store(c.before, json::read_optional_string(v));
                           default:
                             return store(c.after, json::read_string(v));
                         }
                       });
  if (!r) return fail(r.error());
  return c;
}

Result<TurnChanges> read_turn_changes(const json::Node& node) {
  static constexpr std::array<Key, 1> keys{{{"changes", true}}};
  TurnChanges t;
  auto r = read_record(node, keys, keys.size(), "struct TurnChanges",
                       [&](size_t, const json::Node& v) -> Result<void> {
                         return store(t.changes, read_list<Change>(v, read_change));
                       });
  if (!r) return fail(r.error());
  return t;
}

Result<Totals> read_totals(const json::Node& node) {
  static constexpr std::array<Key, 3> keys{
      {{"inputTokens", false}, {"outputTokens", false}, {"chargeUsd", false}}};
  Totals t;
  auto r = read_record(node, keys, 0, "struct Totals",
                       [&](size_t i, const json::Node& v) -> Result<void> {
                         switch (i) {
                           case 0:
                             return store(t.input_tokens, json::read_u64(v));
                           case 1:
                             return store(t.output_tokens, json::read_u64(v));
                           default:
                             return store(t.charge_usd, json::read_f64(v));
                         }
                       });
  if (!r) return fail(r.error());
  return t;
}

Result<Session> read_session_node(const json::Node& node) {
  static constexpr std::array<Key, 11> keys{{{"id", false},
                                             {"title", false},
                                             {"project", false},
                                             {"model", false},
                                             {"created", false},
                                             {"updated", false},
                                             {"messages", false},
                                             {"transcript", false},
                                             {"todos", false},
                                             {"checkpoints", false},
                                             {"totals", false}}};
  Session s;
  auto r = read_record(
      node, keys, 0, "struct Session", [&](size_t i, const json::Node& v) -> Result<void> {
        switch (i) {
          case 0:
            return store(s.id, json::read_string(v));
          case 1:
            return store(s.title, json::read_string(v));
          case 2:
            return store(s.project, json::read_string(v));
          case 3:
            return store(s.model, json::read_string(v));
          case 4:
            return store(s.created, json::read_u64(v));
          case 5:
            return store(s.updated, json::read_u64(v));
          case 6:
            return store(s.messages, read_list<Message>(
                                         v, [](const json::Node& n) { return read_message(n); }));
          case 7:
            return store(s.transcript,
                         read_list<Item>(v, [](const json::Node& n) { return read_item(n); }));
          case 8:
            return store(s.todos,
                         read_list<Todo>(v, [](const json::Node& n) { return read_todo(n); }));
          case 9:
            return store(s.checkpoints, read_list<TurnChanges>(v, read_turn_changes));
          default:
            return store(s.totals, read_totals(v));
        }
      });
  if (!r) return fail(r.error());
  return s;
}

}  // namespace

Session new_session(std::string_view project, std::string_view model) {
  Session s;
  s.id = base::uuid_v4_hex();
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
  auto node = json::parse(bytes);
  if (!node) return fail(node.error());
  return read_session_node(*node);
}

Result<Session> read_session(const json::Node& node) {
  return read_session_node(node);
}

Result<Head> read_head(std::string_view bytes) {
  auto node = json::parse(bytes);
  if (!node) return fail(node.error());
  return read_head(*node);
}

Result<Head> read_head(const json::Node& node) {
  static constexpr std::array<Key, 4> keys{
      {{"id", true}, {"title", true}, {"project", true}, {"updated", true}}};
  Head h;
  auto r = read_record(node, keys, keys.size(), "struct Head",
                       [&](size_t i, const json::Node& v) -> Result<void> {
                         switch (i) {
                           case 0:
                             return store(h.id, json::read_string(v));
                           case 1:
                             return store(h.title, json::read_string(v));
                           case 2:
                             return store(h.project, json::read_string(v));
                           default:
                             return store(h.updated, json::read_u64(v));
                         }
                       });
  if (!r) return fail(r.error());
  return h;
}

Result<Todo> read_todo(const json::Node& node) {
  static constexpr std::array<Key, 2> keys{{{"content", true}, {"status", true}}};
  Todo t;
  auto r = read_record(node, keys, keys.size(), "struct Todo",
                       [&](size_t i, const json::Node& v) -> Result<void> {
                         return store(i == 0 ? t.content : t.status, json::read_string(v));
                       });
  if (!r) return fail(r.error());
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
