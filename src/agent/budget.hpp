#pragma once
// Keeping the conversation within a byte budget derived from the model's
// context length. Sizes are bytes of each message's compact JSON text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "session/message.hpp"

namespace tarnix::agent {

inline constexpr uint64_t kMinBaseBudget = 24000;
inline constexpr uint64_t kMaxBaseBudget = 380000;
// What the context budget may exceed the largest base budget by when images ride along.
inline constexpr uint64_t kImageHeadroom = 40000;

inline constexpr size_t kOldToolOutputMaxBytes = 300;
inline constexpr size_t kToolArgumentsMaxBytes = 500;
// The smallest share of the limit each message keeps when texts are cut.
inline constexpr uint64_t kMinMessageShare = 400;

inline constexpr std::string_view kOldToolOutputNote =
    "[old tool output removed to save space; run the tool again if it is needed]";
inline constexpr std::string_view kLongArgumentsNote = "long arguments removed to save space";
inline constexpr std::string_view kImageNote =
    "[an image was attached here and is no longer included]";

// Twice the context length in tokens, kept between kMinBaseBudget and
// kMaxBaseBudget; kMaxBaseBudget when the length is unknown or 0.
uint64_t base_budget(std::optional<uint64_t> context_length);

// The byte length of one message's compact JSON text; 0 when it cannot be written.
uint64_t message_json_size(const session::Message& message);

// The sum of message_json_size over the messages, nothing counted between them.
uint64_t conversation_json_size(std::span<const session::Message> messages);

// The size of the messages whose content is an array of parts (images still attached).
uint64_t image_allowance(std::span<const session::Message> messages);

// min(allowance + base, max(allowance + kImageHeadroom, kMaxBaseBudget)).
uint64_t context_budget(std::span<const session::Message> messages,
                        std::optional<uint64_t> context_length);

// True when the conversation exceeds the context budget: compaction is due.
bool over_context_budget(std::span<const session::Message> messages,
                         std::optional<uint64_t> context_length);

// Up to and including the last tool message that is not among the last
// `keep` ones: tool outputs over kOldToolOutputMaxBytes become the
// old-output note, tool call arguments over kToolArgumentsMaxBytes become
// {"note", "path"}. Nothing changes
// when there are at most `keep` tool messages.
void prune_old_tool_outputs(std::vector<session::Message>& messages, size_t keep);

// Every content that is an array of parts becomes text: the parts' texts
// joined by line feeds, then a line feed and the image note.
void strip_attached_images(std::vector<session::Message>& messages);

// Drops whole turns from the front (always up to a user message, so tool
// calls keep their answers) while the size exceeds `limit`; then, if still
// too big, cuts every text content to its tail of limit/count bytes (at
// least kMinMessageShare).
void drop_oldest_turns(std::vector<session::Message>& messages, uint64_t limit);

}  // namespace tarnix::agent
