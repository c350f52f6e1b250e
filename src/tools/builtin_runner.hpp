#pragma once
// Carrying out a prepared built-in tool call: the file tools themselves, the
// other tools by dispatch.

#include <cstddef>
#include <optional>
#include <string>

#include "base/cancel.hpp"
#include "base/task_pool.hpp"
#include "session/session_record.hpp"
#include "tools/prepared_call.hpp"
#include "tools/tool_context.hpp"

namespace tarnix::tools {

inline constexpr std::size_t kReadOutputLimit = 60'000;  // bytes of numbered lines
inline constexpr std::size_t kListEntryLimit = 500;

// What one run hands back: the text for the model, whether it succeeded, and
// for a successful file write the change that undo needs.
struct ToolRunResult {
  std::string output;
  bool ok = false;
  std::optional<session::Change> change;
  bool operator==(const ToolRunResult&) const = default;
};

// Runs `action` against the context's project. Never fails as a call: every
// failure is an output with `ok` false. File writes are serialised by the
// context's write lock and refused when the file is no longer the one the
// call was prepared from. Searches, listings and host-name look-ups run on
// the context's pool, or on the calling thread when it has none.
ToolRunResult run_builtin_tool(const ToolAction& action, const ToolContext& context,
                               const CancelToken& cancel);

}  // namespace tarnix::tools
