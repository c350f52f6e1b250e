#pragma once
// Starting a described process from a test and waiting until it has said
// that it is ready.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "exec/command_runner.hpp"
#include "platform/process.hpp"

namespace tarnix::testing {

// Starts `d` with its standard output on a pipe and reads that until `line`
// has come; nothing when the start fails or the output ends first.
inline std::optional<platform::Child> start_until(const exec::ProcessDescription& d,
                                                  std::string_view line) {
  platform::SpawnOptions o = exec::start_options(d);
  o.stdout_mode = platform::Stdio::pipe;
  auto child = platform::spawn(o);
  if (!child) return std::nullopt;
  std::string got;
  std::array<char, 64> buf;
  while (got.find(line) == std::string::npos) {
    auto n = child->stdout_pipe().read_some(buf);
    if (!n || *n == 0) return std::nullopt;
    got.append(buf.data(), *n);
  }
  return std::move(*child);
}

}  // namespace tarnix::testing
