#pragma once
// What this system's sandbox does, as far as the texts that tell the model
// about it depend on it.

#include <span>
#include <string_view>

namespace tarnix::platform {

struct SandboxFacts {
  // Whether a confined command is kept from deleting files outside the
  // places it may write.
  bool stops_deletions = false;
  // The error texts, in this system's words, with which a write that the
  // sandbox blocks fails (searched for as exact, case-sensitive substrings).
  std::span<const std::string_view> blocked_write_texts;
};

// The facts of the sandbox of this build's system.
const SandboxFacts& sandbox_facts();

}  // namespace tarnix::platform
