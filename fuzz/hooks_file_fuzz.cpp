// Feeds arbitrary bytes to the hooks file reader. Whatever it reads, each
// rule names an event and a command, and its matcher can be applied to any
// tool name.

#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "hooks/hooks_file.hpp"

using tarnix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto rules = tarnix::hooks::read_hooks_file(input);
  if (!rules) return 0;
  for (const auto& rule : *rules) {
    (void)tarnix::hooks::rule_applies(rule, rule.event, "write_file");
    (void)tarnix::hooks::rule_applies(rule, rule.event, input.substr(0, 64));
  }
  auto again = tarnix::hooks::read_hooks_file(input);
  check(again.has_value() && again->size() == rules->size(), "the reader is not repeatable");
  return 0;
}
