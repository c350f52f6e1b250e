// Feeds arbitrary bytes to the settings file reader and to the MCP
// configuration reader. Settings it accepts write out as the file's text,
// which reads back to the same settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "session/mcp_config.hpp"
#include "session/settings.hpp"

using tarnix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)tarnix::session::read_config_file(input);
  auto settings = tarnix::session::read_settings(input);
  if (!settings) return 0;
  const std::string text = tarnix::session::settings_file_text(*settings);
  auto again = tarnix::session::read_settings(text);
  check(again.has_value(), "written settings do not read back", text);
  check(*again == *settings, "settings changed in a round trip", text);
  return 0;
}
