#include "platform/sandbox_facts.hpp"

#include <array>

namespace tarnix::platform {
namespace {

// The places bound read-only fail a write with EROFS, and Landlock fails
// every write and removal outside the writable places with EACCES.
constexpr std::array<std::string_view, 2> kBlockedWriteTexts = {"Read-only file system",
                                                                "Permission denied"};

}  // namespace

const SandboxFacts& sandbox_facts() {
  static const SandboxFacts facts{.stops_deletions = true,
                                  .blocked_write_texts = kBlockedWriteTexts};
  return facts;
}

}  // namespace tarnix::platform
