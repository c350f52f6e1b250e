#pragma once
// Transcript items (what the person sees of a conversation) and tool-call
// previews. Both are tagged by a "type" member: written first in session
// files, sorted among the other keys in the in-memory form.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::session {

namespace preview {
struct None {
  bool operator==(const None&) const = default;
};
struct Diff {
  std::string path;
  std::string diff;  // unified diff text
  uint64_t added = 0;
  uint64_t removed = 0;
  bool created = false;  // the file did not exist before
  bool operator==(const Diff&) const = default;
};
struct Command {
  std::string command;
  bool operator==(const Command&) const = default;
};
struct Url {
  std::string url;
  bool operator==(const Url&) const = default;
};
// A JSON text shown verbatim; its key is "text".
struct Json {
  std::string text;
  bool operator==(const Json&) const = default;
};
}  // namespace preview

using Preview =
    std::variant<preview::None, preview::Diff, preview::Command, preview::Url, preview::Json>;

namespace item {
struct User {
  std::string text;  // the displayed text
  std::vector<std::string> attachments;
  bool operator==(const User&) const = default;
};
struct Assistant {
  std::string text;
  bool operator==(const Assistant&) const = default;
};
struct Tool {
  std::string id;
  std::string name;
  std::string title;
  bool ok = false;
  std::string output;
  Preview preview;
  bool operator==(const Tool&) const = default;
};
struct Notice {
  std::string code;  // e.g. "stopped", "compacted"
  std::string text;
  bool operator==(const Notice&) const = default;
};
}  // namespace item

using Item = std::variant<item::User, item::Assistant, item::Tool, item::Notice>;

// Compact field-order text, "type" first.
void write_preview(json::Writer& w, const Preview& p);
void write_item(json::Writer& w, const Item& i);

// In-memory values (keys ascending).
nlohmann::json preview_to_json(const Preview& p);
nlohmann::json item_to_json(const Item& i);

// Readers of the object form; "type" may stand anywhere among the members.
Result<Preview> read_preview(const json::Node& node);
Result<Item> read_item(const json::Node& node);
// Parses one JSON document and reads an Item from it.
Result<Item> read_item(std::string_view text);

}  // namespace tarnix::session
