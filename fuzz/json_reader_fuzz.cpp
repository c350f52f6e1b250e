// Feeds arbitrary bytes to the strict reader. Whatever it accepts must write
// out (compact and pretty) as text that reads back to an equal value and
// writes again to the same text; whatever it refuses must name a position
// inside the input. Reading into the tree left by the previous input must
// give what a fresh read gives. The lazy reader decides as the strict one
// does, whether it passes over the document whole or walks it, and a walk of
// a document it accepts gives the keys and values of the tree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "json/lazy_reader.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"

namespace {

using tarnix::fuzz::die;

void check_error_position(std::string_view input, const std::string& message) {
  unsigned line = 0;
  unsigned column = 0;
  size_t at = message.rfind(" at line ");
  if (at == std::string::npos ||
      std::sscanf(message.c_str() + at, " at line %u column %u", &line, &column) != 2 ||
      line == 0 || column == 0) {
    die("error without a position", message);
  }
  size_t offset = 0;
  for (unsigned l = 1; l < line; ++l) {
    offset = input.find('\n', offset);
    if (offset == std::string_view::npos) die("error line past the input", message);
    ++offset;
  }
  if (offset + column - 1 > input.size()) die("error column past the input", message);
}

// Reads a value member by member and element by element.
void walk(tarnix::json::LazyReader& reader) {
  std::string_view key;
  if (reader.enter_object()) {
    while (reader.next_member(key)) walk(reader);
  } else if (reader.enter_array()) {
    while (reader.next_item()) walk(reader);
  } else {
    reader.skip();
  }
}

// Walks the document as the tree `node` holds it: each key and value that
// the lazy reader gives must be the tree's.
void compare(tarnix::json::LazyReader& reader, const tarnix::json::Node& node,
             std::string_view input) {
  using tarnix::json::Kind;
  std::string_view key;
  if (node.kind == Kind::Object) {
    if (!reader.enter_object()) die("the lazy reader enters no object", input);
    for (const auto& member : node.members) {
      if (!reader.next_member(key) || key != member.key)
        die("the lazy reader gives another key", input);
      compare(reader, member.value, input);
    }
    if (reader.next_member(key)) die("the lazy reader gives a key more", input);
    return;
  }
  if (node.kind == Kind::Array) {
    if (!reader.enter_array()) die("the lazy reader enters no array", input);
    for (const auto& item : node.items) {
      if (!reader.next_item()) die("the lazy reader gives an element less", input);
      compare(reader, item, input);
    }
    if (reader.next_item()) die("the lazy reader gives an element more", input);
    return;
  }
  std::string_view text;
  std::string buffer;
  if (!reader.skip(&text)) die("the lazy reader refuses a value", input);
  const bool same = node.kind == Kind::String
                        ? tarnix::json::LazyReader::string_value(text, buffer) == node.text
                    : node.kind == Kind::Number ? text == node.text
                    : node.kind == Kind::Bool   ? text == (node.boolean ? "true" : "false")
                                                : text == "null";
  if (!same) die("the lazy reader gives another value", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static tarnix::json::Node reused;
  const bool reused_ok = tarnix::json::parse_into(input, reused).has_value();
  auto node = tarnix::json::parse(input);
  if (reused_ok != node.has_value()) die("a read into an earlier tree decides otherwise", input);
  tarnix::json::LazyReader skipped(input);
  if ((skipped.skip() && skipped.finish()) != node.has_value()) {
    die("the lazy reader passing over it decides otherwise", input);
  }
  tarnix::json::LazyReader walked(input);
  walk(walked);
  if (walked.finish() != node.has_value())
    die("the lazy reader walking it decides otherwise", input);
  if (!node) {
    check_error_position(input, node.error().message);
    return 0;
  }
  tarnix::json::LazyReader compared(input);
  compare(compared, *node, input);
  if (!compared.finish()) die("the lazy reader does not finish a document it walked", input);
  nlohmann::json value = node->to_json();
  if (reused.to_json() != value) die("a read into an earlier tree gives another value", input);
  for (bool pretty : {false, true}) {
    std::string text = pretty ? tarnix::json::to_pretty(value) : tarnix::json::to_compact(value);
    auto again = tarnix::json::parse_value(text);
    if (!again) die("written text does not read back", again.error().message);
    if (*again != value) die("value changed in a round trip", text);
    std::string text2 = pretty ? tarnix::json::to_pretty(*again) : tarnix::json::to_compact(*again);
    if (text2 != text) die("second write differs", text2);
  }
  return 0;
}
