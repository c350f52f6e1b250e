/*
 * Pins the byte arithmetic that keeps a conversation within the model's context, and the steps
 * that shrink it. Helpers build messages whose compact JSON has an exact size, so the tests can
 * stand right on a limit and one byte past it. The measuring tests come first; the rest run
 * pruning, image stripping and turn dropping in place on a vector, and most compare the outcome
 * with a copy taken before.
 */
#include "agent/budget.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnix::agent {
namespace {

using session::Message;
using session::ToolCall;

Message text(std::string role, std::string content) {
  Message m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// A text message whose compact JSON is exactly `size` bytes.
Message sized(std::string role, uint64_t size) {
  Message m = text(role, "");
  // Each "x" takes one byte in JSON, so the padding is the size less that of the empty message:
  // for "user" and 1000 that is 1000 - 28 = 972. A size below the empty message would wrap around,
  // as the subtraction is unsigned.
  m.content = std::string(size - message_json_size(m), 'x');
  return m;
}

// A user message with an image part whose compact JSON is exactly `size` bytes.
Message image_message(uint64_t size) {
  auto part = [](const std::string& url) {
    return nlohmann::json{{"type", "image_url"}, {"image_url", {{"url", url}}}};
  };
  Message m;
  m.role = "user";
  m.content = nlohmann::json::array({part("data:image/png;base64,")});
  // Measured with an empty payload first; the message is then rebuilt with the missing bytes as
  // "A", which JSON does not escape.
  uint64_t empty = message_json_size(m);
  m.content =
      nlohmann::json::array({part("data:image/png;base64," + std::string(size - empty, 'A'))});
  return m;
}

Message assistant_call(std::string id, std::string arguments) {
  Message m = text("assistant", "");
  ToolCall c;
  c.id = std::move(id);
  c.function.name = "read_file";
  c.function.arguments = std::move(arguments);
  m.tool_calls.push_back(std::move(c));
  return m;
}

Message tool(std::string id, std::string output) {
  Message m = text("tool", std::move(output));
  m.tool_call_id = std::move(id);
  return m;
}

// Arguments text of exactly `size` bytes holding the given path.
std::string arguments_with_path(const std::string& path, size_t size) {
  std::string head = R"({"path":")" + path + R"(","pad":")";
  // The 2 stands for the closing quote and brace. With "f.txt" the head is 23 bytes, so 501 needs
  // 476 letters. The path goes in unescaped and must not hold quotes or backslashes.
  return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

TEST(Budget, BaseBudgetFromContextLength) {
  struct Case {
    std::optional<uint64_t> tokens;
    uint64_t bytes;
  };
  // Two bytes per token, held between 24000 and 380000: 12000 tokens is the last value on the
  // floor, 12001 gives 24002, and 190000 reaches the ceiling. An absent or zero length counts as
  // unknown and gets the ceiling.
  const Case cases[] = {{std::nullopt, 380000}, {0, 380000},      {8000, 24000},
                        {12000, 24000},         {12001, 24002},   {100000, 200000},
                        {190000, 380000},       {300000, 380000}, {UINT64_MAX, 380000}};
  for (const auto& c : cases) {
    EXPECT_EQ(base_budget(c.tokens), c.bytes) << (c.tokens ? *c.tokens : 0);
  }
}

TEST(Budget, MeasuresCompactJsonBytesOfEachMessage) {
  Message hi = text("user", "hi");
  EXPECT_EQ(message_json_size(hi), std::string(R"({"role":"user","content":"hi"})").size());
  // Non-ASCII counts as raw UTF-8, a line feed as its two-byte escape.
  Message word = text("assistant", "\xC3\xA9\n");
  // The literal is in three pieces because raw strings have no escapes: the two UTF-8 bytes need
  // an ordinary string, while "\n" in the last raw piece is a backslash and a letter, as in the
  // JSON.
  EXPECT_EQ(message_json_size(word), std::string(R"({"role":"assistant","content":")"
                                                 "\xC3\xA9"
                                                 R"(\n"})")
                                         .size());
  std::vector<Message> both{hi, word};
  // A plain sum: the brackets and commas of an enclosing array are not counted.
  EXPECT_EQ(conversation_json_size(both), message_json_size(hi) + message_json_size(word));
  EXPECT_EQ(conversation_json_size({}), 0u);
}

TEST(Budget, ContextBudgetMakesRoomForImages) {
  struct Case {
    std::optional<uint64_t> tokens;
    uint64_t image_bytes;
    uint64_t budget;
  };
  // Each result is the larger of the base budget and the image bytes plus at most 40000 of that
  // base. So 8000 tokens give 100000 + 24000 = 124000, and 400000 image bytes give 440000, but
  // 100000 image bytes stay below the 380000 base and change nothing.
  const Case cases[] = {{std::nullopt, 0, 380000},
                        {8000, 100000, 124000},
                        {std::nullopt, 400000, 440000},
                        {std::nullopt, 100000, 380000}};
  for (const auto& c : cases) {
    std::vector<Message> messages{sized("user", 1000), sized("assistant", 2000)};
    if (c.image_bytes) messages.push_back(image_message(c.image_bytes));
    // The allowance is the whole JSON size of the image message, not just its data, and the 3000
    // bytes of text messages add nothing.
    EXPECT_EQ(image_allowance(messages), c.image_bytes);
    EXPECT_EQ(context_budget(messages, c.tokens), c.budget) << c.image_bytes;
  }
}

TEST(Budget, CompactionIsDueJustOverTheBudget) {
  // 200000 + 180000 is exactly the 380000 base budget, and only a larger sum counts as over.
  std::vector<Message> at{sized("user", 200000), sized("assistant", 180000)};
  EXPECT_FALSE(over_context_budget(at, std::nullopt));
  std::vector<Message> over{sized("user", 200000), sized("assistant", 180001)};
  EXPECT_TRUE(over_context_budget(over, std::nullopt));
  EXPECT_TRUE(over_context_budget(over, 0));
}

TEST(Prune, OnlyToolMessagesBeforeTheKeptOnesAreShortened) {
  const std::string long_out(301, 'o');
  std::vector<Message> messages{text("user", "go")};
  // Tool messages at 2, 4, ..., 16; with keep 6 the boundary is the second.
  for (int i = 0; i < 8; ++i) {
    std::string id = "call_" + std::to_string(i);
    messages.push_back(assistant_call(id, arguments_with_path("f.txt", 501)));
    messages.push_back(tool(id, i == 1 ? std::string(300, 'o') : long_out));
  }
  // Text that does not parse has no path to keep, so its note carries a null path.
  messages[3].tool_calls[0].function.arguments = std::string(501, '{');  // not JSON
  ToolCall exact = messages[3].tool_calls[0];
  exact.id = "call_1b";
  // Sits in the same message as the broken call to show that each call is judged by itself: 500
  // bytes stay, 501 are replaced.
  exact.function.arguments = arguments_with_path("g.txt", 500);
  messages[3].tool_calls.push_back(exact);
  const auto before = messages;

  prune_old_tool_outputs(messages, 6);

  EXPECT_EQ(messages[1].tool_calls[0].function.arguments,
            R"({"note":"long arguments removed to save space","path":"f.txt"})");
  EXPECT_EQ(messages[2].content,
            "[old tool output removed to save space; run the tool again if it is needed]");
  // Far below the 300 bytes that an old output may keep, so putting the note in place of a longer
  // output always shortens it.
  EXPECT_EQ(std::string(kOldToolOutputNote).size(), 75u);
  EXPECT_EQ(messages[3].tool_calls[0].function.arguments,
            R"({"note":"long arguments removed to save space","path":null})");
  EXPECT_EQ(messages[3].tool_calls[1], before[3].tool_calls[1]);  // exactly 500 bytes
  EXPECT_EQ(messages[4], before[4]);                              // exactly 300 bytes
  // The call at index 5 has 501 bytes of arguments and comes before the first of the six kept
  // outputs, at index 6, yet it stays whole: a kept output keeps its call as well.
  for (size_t i = 5; i < messages.size(); ++i) EXPECT_EQ(messages[i], before[i]) << i;
  // Calls and answers still pair up.
  EXPECT_EQ(messages[2].tool_call_id, "call_0");
  EXPECT_EQ(messages[1].tool_calls[0].id, "call_0");
}

TEST(Prune, NothingChangesWithAtMostKeepToolMessages) {
  std::vector<Message> messages{assistant_call("a", arguments_with_path("x", 900)),
                                tool("a", std::string(5000, 'o'))};
  const auto before = messages;
  prune_old_tool_outputs(messages, 1);
  EXPECT_EQ(messages, before);
  // The earlier call changed nothing, so the same vector serves again; with keep 0 even the newest
  // output is old.
  prune_old_tool_outputs(messages, 0);
  EXPECT_EQ(messages[1].content,
            "[old tool output removed to save space; run the tool again if it is needed]");
}

TEST(StripImages, PartsBecomeTextWithTheImageNote) {
  auto image =
      nlohmann::json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA"}}}};
  auto part = [](const char* t) { return nlohmann::json{{"type", "text"}, {"text", t}}; };
  Message one;
  one.role = "user";
  one.content = nlohmann::json::array({image, part("look"), image});
  Message two = one;
  // The bare number is neither text nor image and is dropped without an error.
  two.content = nlohmann::json::array({part("a"), image, part("b"), 7});
  Message none = one;
  none.content = nlohmann::json::array({image});
  std::vector<Message> messages{one, two, none, text("assistant", "plain")};

  strip_attached_images(messages);

  const std::string note("[an image was attached here and is no longer included]");
  // Two images leave one note, which comes after the joined texts whatever the order of the parts.
  EXPECT_EQ(messages[0].content, "look\n" + note);
  EXPECT_EQ(messages[1].content, "a\nb\n" + note);
  // With no text part the joined text is empty, but the line feed before the note is still
  // written.
  EXPECT_EQ(messages[2].content, "\n" + note);
  EXPECT_EQ(messages[3].content, "plain");
}

TEST(DropTurns, DropsWholeTurnsOnlyWhenOverTheLimit) {
  std::vector<Message> messages{sized("user", 3000),  assistant_call("a", "{}"), tool("a", "out"),
                                text("user", "next"), assistant_call("b", "{}"), tool("b", "out")};
  const auto before = messages;
  const uint64_t size = conversation_json_size(messages);

  drop_oldest_turns(messages, size);
  EXPECT_EQ(messages, before);

  // One byte too many costs the whole first turn, up to the next user message. Dropping just its
  // first message would leave a tool answer or call without its context.
  drop_oldest_turns(messages, size - 1);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].content, "next");
  EXPECT_EQ(messages[1].tool_calls[0].id, "b");
  EXPECT_EQ(messages[2].tool_call_id, "b");
}

TEST(DropTurns, KeepsTheLastTurnAndCutsItsTexts) {
  // The only user message is the first: nothing can be dropped, texts are cut.
  Message parts;
  parts.role = "assistant";
  parts.content =
      nlohmann::json::array({nlohmann::json{{"type", "text"}, {"text", std::string(3000, 't')}}});
  std::vector<Message> messages{text("user", std::string(3000, 'u')), text("assistant", "short"),
                                tool("a", "\xC3\xA9" + std::string(999, 'z')), parts};
  drop_oldest_turns(messages, 4000);
  ASSERT_EQ(messages.size(), 4u);
  // share = 4000 / 4 = 1000 bytes.
  EXPECT_EQ(messages[0].content, "[earlier output removed]\n" + std::string(1000, 'u'));
  EXPECT_EQ(messages[1].content, "short");
  // The cut lands inside the two-byte character, so the tail starts after it.
  EXPECT_EQ(messages[2].content, "[earlier output removed]\n" + std::string(999, 'z'));
  // Content held as an array of parts is not cut, so the result here stays above the limit of
  // 4000: the limit is a goal once a single turn is left.
  EXPECT_EQ(messages[3], parts);
}

TEST(DropTurns, ShareIsAtLeast400Bytes) {
  std::vector<Message> messages{text("user", std::string(1000, 'u'))};
  // The share would be 10 / 1 = 10 bytes, but it is raised to 400, so the result may exceed a very
  // small limit.
  drop_oldest_turns(messages, 10);
  EXPECT_EQ(messages[0].content, "[earlier output removed]\n" + std::string(400, 'u'));
}

}  // namespace
}  // namespace tarnix::agent
