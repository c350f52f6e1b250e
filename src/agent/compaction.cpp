/*
 * Shrinks a session's conversation by having the model summarise its earlier part. Old tool
 * outputs are pruned first, and an automatic run ends there if that is enough. Otherwise a reduced
 * copy of the earlier messages goes to the model, and its reply takes their place in the session.
 * The session's own messages are replaced only once a usable reply is in hand, and the final trim
 * runs whether or not one came.
 */
#include "agent/compaction.hpp"

#include <string>
#include <utility>
#include <vector>

#include "agent/budget.hpp"

namespace tarnix::agent {

using session::Message;

namespace {

Message text_message(std::string role, std::string text) {
  Message m;
  m.role = std::move(role);
  m.content = std::move(text);
  return m;
}

inline constexpr uint32_t kDefaultMaxTokens = 8192;

// Where the summarised part ends: everything when forced; otherwise the last
// user message (the current request) and what followed it stay.
size_t cut_point(const std::vector<Message>& messages, bool forced) {
  // For user, assistant, user, assistant an automatic run returns 2, a forced one 4. With no user
  // message the result is 0 and nothing is summarised.
  if (forced) return messages.size();
  for (size_t i = messages.size(); i > 0; --i) {
    if (messages[i - 1].role == "user") return i - 1;
  }
  return 0;
}

void final_trim(std::vector<Message>& messages, uint64_t base) {
  if (conversation_json_size(messages) <= base) return;
  // Pruning comes first because it may free enough space that drop_oldest_turns finds nothing to
  // remove.
  prune_old_tool_outputs(messages, 1);
  drop_oldest_turns(messages, base);
}

void send(const CompactionContext& context, session::AgentEvent event) {
  // The sink is optional; calling an empty std::function would throw.
  if (context.send) context.send(event);
}

}  // namespace

uint32_t request_max_tokens(std::optional<uint64_t> max_output_tokens) {
  // The range check also makes the narrowing cast lossless: 4096 stays 4096, while 0 and 20000
  // both give 8192.
  if (max_output_tokens && *max_output_tokens >= 1 && *max_output_tokens < kDefaultMaxTokens) {
    return static_cast<uint32_t>(*max_output_tokens);
  }
  return kDefaultMaxTokens;
}

api::ChatRequest build_summary_request(const CompactionContext& context,
                                       std::span<const Message> messages) {
  api::ChatRequest request;
  request.model = std::string(context.model);
  request.max_tokens = request_max_tokens(context.max_output_tokens);
  request.messages.push_back(text_message("system", std::string(kSummarySystemText)));
  session::clone_messages(messages, request.messages);
  request.messages.push_back(text_message("user", std::string(kSummaryRequest)));
  return request;
}

void compact_conversation(const CompactionContext& context, session::Session& session,
                          ForceCompaction force, const CancelToken& cancel) {
  const bool forced = force == ForceCompaction::Yes;
  auto& messages = session.messages;
  const uint64_t base = base_budget(context.context_length);
  prune_old_tool_outputs(messages, kCompactionKeepTools);
  // This pruning stays in the session even when the function returns here, and no status has been
  // sent yet.
  if (!forced && conversation_json_size(messages) <= base) return;
  send(context, session::event::Status{std::string(kCompactingStatus)});

  const size_t cut = cut_point(messages, forced);
  if (cut > 1) {
    std::vector<Message> copies;
    // Copies are needed because the steps below cut harder than the session should be if the
    // request fails. Images go before the turn dropping, so they don't use up its limit.
    session::clone_messages(std::span(messages).first(cut), copies);
    prune_old_tool_outputs(copies, kSummaryKeepTools);
    strip_attached_images(copies);
    // A base of 256000 leaves 192000 for the copies, so the texts added around them have room.
    drop_oldest_turns(copies, base * 3 / 4);
    api::ChatRequest request = build_summary_request(context, copies);
    // Nothing of the summary is streamed to the person.
    api::OutputSink drop = [](api::OutputKind, std::string_view) {};
    auto reply = context.client.stream(request, drop, cancel);
    if (reply && !reply->content.empty()) {
      session.totals.input_tokens += reply->prompt_tokens;
      session.totals.output_tokens += reply->completion_tokens;
      session.totals.charge_usd += reply->charge_usd;
      send(context, session::event::Usage{reply->prompt_tokens, reply->completion_tokens,
                                          reply->charge_usd, reply->model});
      Message summary = text_message("user", std::string(kSummaryPrefix) + "\n" + reply->content);
      std::vector<Message> rest;
      rest.reserve(messages.size() - cut + 1);
      rest.push_back(std::move(summary));
      // With 10 messages and a cut of 8, the result is the summary and the last two. The old
      // vector holds moved-from messages until the assignment below replaces it.
      for (size_t i = cut; i < messages.size(); ++i) rest.push_back(std::move(messages[i]));
      messages = std::move(rest);
      session::Item notice = session::item::Notice{std::string(kCompactedNotice), ""};
      // The transcript takes its copy before the event moves the notice away.
      session.transcript.push_back(notice);
      send(context, session::event::ItemAdded{std::move(notice)});
    }
  }
  final_trim(messages, base);
}

}  // namespace tarnix::agent
