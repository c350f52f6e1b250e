// Feeds an arbitrary line to the MCP reply matcher, as a reply to the
// request whose id the first byte gives. A reply it accepts is a reply to
// that id, its outcome can be taken, and its text reads back as the same
// message.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "json/node.hpp"
#include "mcp/messages.hpp"

using tarnix::fuzz::check;
namespace mcp = tarnix::mcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t id = data[0];
  const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (auto value = tarnix::json::parse_value(line)) (void)mcp::plain_id(*value);
  auto reply = mcp::match_reply(line, id);
  if (!reply) return 0;
  check(mcp::is_reply_to(*reply, id), "an accepted reply answers another request");
  check(mcp::plain_id(*reply) == id, "an accepted reply has another id");
  (void)mcp::reply_outcome(*reply);
  const std::string text = mcp::message_text(*reply);
  auto again = mcp::match_reply(text, id);
  check(again.has_value() && *again == *reply, "a written reply does not read back", text);
  return 0;
}
