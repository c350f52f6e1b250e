#include "platform/sandbox_facts.hpp"

#include <array>

namespace tarnix::platform {
namespace {

// The access-denied words of Windows commands: the system's own text, its
// French form, the C run time's names and PowerShell's error id.
constexpr std::array<std::string_view, 5> kBlockedWriteTexts = {"denied", "Accès refusé", "EPERM",
                                                                "EACCES", "UnauthorizedAccess"};

}  // namespace

// The restricted token and the folders' access entries keep commands from
// writing, but a command can still delete what the person may delete.
const SandboxFacts& sandbox_facts() {
  static const SandboxFacts facts{.stops_deletions = false,
                                  .blocked_write_texts = kBlockedWriteTexts};
  return facts;
}

}  // namespace tarnix::platform
