// Feeds arbitrary bytes to the session file reader. A session it accepts
// writes out as text that reads back to the same session and writes again to
// the same text; its list entry reads from the same bytes; the repair of
// unanswered calls never fails on it.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "session/session_record.hpp"
#include "session/session_store.hpp"

using tarnix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto session = tarnix::session::read_session(input);
  (void)tarnix::session::read_head(input);
  if (!session) return 0;
  const std::string text = tarnix::session::session_to_compact(*session);
  auto again = tarnix::session::read_session(text);
  check(again.has_value(), "a written session does not read back", text);
  check(*again == *session, "a session changed in a round trip", text);
  check(tarnix::session::session_to_compact(*again) == text, "a second write differs", text);
  check(tarnix::session::read_head(text).has_value(), "a written session has no list entry", text);
  tarnix::session::repair_unanswered_tool_calls(*again);
  return 0;
}
