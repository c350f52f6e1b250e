#include "json/node.hpp"

#include <charconv>
#include <system_error>

#include "json/parser.hpp"

namespace tarnix::json {

using detail::Parser;
using detail::token_to_double;

const Node* Node::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::optional<uint64_t> Node::as_u64() const {
  if (kind != Kind::Number || number_kind != NumberKind::Unsigned) return std::nullopt;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> Node::as_i64() const {
  if (kind != Kind::Number || number_kind == NumberKind::Float) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> Node::as_f64() const {
  if (kind != Kind::Number || text.empty()) return std::nullopt;
  return token_to_double(text);
}

nlohmann::json Node::to_json() const {
  switch (kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return boolean;
    case Kind::String:
      return text;
    case Kind::Number:
      if (number_kind == NumberKind::Unsigned) {
        if (auto v = as_u64()) return *v;
      } else if (number_kind == NumberKind::Negative) {
        if (auto v = as_i64()) return *v;
      }
      if (auto d = as_f64()) return *d;
      return nullptr;
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Node& item : items) out.push_back(item.to_json());
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const Member& m : members) out[m.key] = m.value.to_json();
      return out;
    }
  }
  return nullptr;
}

Result<Node> parse(std::string_view text) {
  Node root;
  TRY(Parser(text).run(root));
  return root;
}

Result<void> parse_into(std::string_view text, Node& reuse) {
  return Parser(text).run(reuse);
}

Result<nlohmann::json> parse_value(std::string_view text) {
  return TRY(parse(text)).to_json();
}

}  // namespace tarnix::json
