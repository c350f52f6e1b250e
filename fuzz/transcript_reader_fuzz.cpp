// Feeds arbitrary bytes to the reader of one transcript item. An item it
// accepts writes out as JSON that reads back to the same item.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "session/transcript.hpp"

using tarnix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto item = tarnix::session::read_item(input);
  if (!item) return 0;
  const std::string text = tarnix::session::item_to_json(*item).dump();
  auto again = tarnix::session::read_item(text);
  check(again.has_value(), "a written item does not read back", text);
  check(*again == *item, "an item changed in a round trip", text);
  return 0;
}
