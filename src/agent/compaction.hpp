#pragma once
// Compaction: the model writes a summary that replaces the earlier part of
// the conversation, followed by a final trim to the base budget.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "api/chat.hpp"
#include "base/cancel.hpp"
#include "session/front_end_records.hpp"
#include "session/session_record.hpp"

namespace tarnix::agent {

inline constexpr std::string_view kSummaryRequest =
    "Summarize this conversation so the work can continue: what was asked, what was done, which "
    "files matter and what is left. Answer with the summary only.";
inline constexpr std::string_view kSummarySystemText =
    "You write short, factual summaries of a coding session.";
inline constexpr std::string_view kSummaryPrefix = "Summary of the earlier conversation:";

inline constexpr std::string_view kCompactingStatus = "compacting";
inline constexpr std::string_view kCompactedNotice = "compacted";

// Tool messages left whole by the first pruning and by the summary's copies.
inline constexpr size_t kCompactionKeepTools = 6;
inline constexpr size_t kSummaryKeepTools = 2;

// What compaction needs of the turn.
struct CompactionContext {
  std::optional<uint64_t> context_length;     // tokens; absent or 0: unknown
  std::optional<uint64_t> max_output_tokens;  // sets max_tokens of the summary request
  std::string_view model;
  api::ModelClient& client;
  std::function<void(const session::AgentEvent&)> send;  // the host's event sink
};

// max_tokens of a request: the model's output limit when it is 1 to 8191, else 8192.
uint32_t request_max_tokens(std::optional<uint64_t> max_output_tokens);

// The summary request: the system text, then `messages` (copies of what is
// to be summarised, already trimmed) and the summary request as a user message.
api::ChatRequest build_summary_request(const CompactionContext& context,
                                       std::span<const session::Message> messages);

// Whether a compaction runs even within the budget: the person asked for it.
enum class ForceCompaction : bool { No, Yes };

// Automatic (ForceCompaction::No) from the turn loop when the budget is
// exceeded; forced when the person asks. A failed or empty summary leaves the
// conversation pruned; in every case the conversation is trimmed to the base
// budget at the end.
void compact_conversation(const CompactionContext& context, session::Session& session,
                          ForceCompaction force, const CancelToken& cancel);

}  // namespace tarnix::agent
