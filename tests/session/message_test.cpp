/*
 * Checks the reading, writing and copying of chat messages. Each accepted input is read once,
 * written in two forms with different key orders, and then read again from its compact form to
 * prove that nothing was lost. Refused inputs have to fail with a message that names the problem.
 * The last tests cover repeated extra keys of a tool call, and copies that must share no data with
 * their source.
 */
#include "session/message.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace {

using namespace tarnix;
using session::Message;

// One input with the two texts it must produce. The input may be loose, with reordered keys, array
// forms or left-out values; the outputs are exact.
struct RoundTrip {
  const char* input;
  const char* compact;    // field order
  const char* in_memory;  // keys ascending
};

// Runs its test body once for each RoundTrip value listed below.
class MessageRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MessageRoundTrip, WritesBothFormsAndReadsBack) {
  const auto& c = GetParam();
  auto m = session::read_message(std::string_view(c.input));
  ASSERT_TRUE(m) << m.error().message;
  // Compared as text, since the order of the keys is the point: role, content, tool_calls and
  // tool_call_id here, ascending keys on the next line.
  EXPECT_EQ(session::message_to_compact(*m), c.compact);
  EXPECT_EQ(json::to_compact(session::message_to_json(*m)), c.in_memory);

  auto again = session::read_message(std::string_view(c.compact));
  ASSERT_TRUE(again) << again.error().message;
  // Equality with the first reading shows that what the writer leaves out, such as a null call id
  // or an empty call list, reads back as the same value.
  EXPECT_EQ(*again, *m);
  // The compact form is stable: writing what was read from it gives the same bytes, so repeated
  // saves do not alter a message.
  EXPECT_EQ(session::message_to_compact(*again), c.compact);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageRoundTrip,
    ::testing::Values(
        // Only a role: content null, no calls, no call id.
        RoundTrip{R"({"role":"assistant"})", R"({"role":"assistant","content":null})",
                  R"({"content":null,"role":"assistant"})"},
        // A null call id reads as none and is not written.
        RoundTrip{R"({"role":"tool","content":"x","tool_call_id":null})",
                  R"({"role":"tool","content":"x"})", R"({"content":"x","role":"tool"})"},
        RoundTrip{R"({"tool_call_id":"a","content":"out","role":"tool"})",
                  R"({"role":"tool","content":"out","tool_call_id":"a"})",
                  R"({"content":"out","role":"tool","tool_call_id":"a"})"},
        // An empty call list is not written.
        RoundTrip{R"({"role":"assistant","content":"","tool_calls":[]})",
                  R"({"role":"assistant","content":""})", R"({"content":"","role":"assistant"})"},
        // Calls follow content; a missing type reads as "function".
        RoundTrip{
            R"({"tool_calls":[{"function":{"arguments":"{}","name":"read"},"id":"a"}],"role":"assistant","content":""})",
            R"({"role":"assistant","content":"","tool_calls":[{"id":"a","type":"function","function":{"name":"read","arguments":"{}"}}]})",
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"read"},"id":"a","type":"function"}]})"},
        // Extra members go after function, sorted, with nested keys sorted too.
        RoundTrip{
            R"({"role":"assistant","content":null,"tool_calls":[{"zeta":1,"id":"c","alpha":{"y":1,"b":[true]},"type":"function","function":{"name":"n","arguments":"{}"}}]})",
            R"({"role":"assistant","content":null,"tool_calls":[{"id":"c","type":"function","function":{"name":"n","arguments":"{}"},"alpha":{"b":[true],"y":1},"zeta":1}]})",
            R"({"content":null,"role":"assistant","tool_calls":[{"alpha":{"b":[true],"y":1},"function":{"arguments":"{}","name":"n"},"id":"c","type":"function","zeta":1}]})"},
        // Array forms: trailing optional values may be left out.
        RoundTrip{R"(["user","hi"])", R"({"role":"user","content":"hi"})",
                  R"({"content":"hi","role":"user"})"},
        RoundTrip{
            R"(["assistant","",[{"id":"x","function":["f","{}"]}],null])",
            R"({"role":"assistant","content":"","tool_calls":[{"id":"x","type":"function","function":{"name":"f","arguments":"{}"}}]})",
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"x","type":"function"}]})"},
        // Content parts come out with their keys sorted.
        RoundTrip{
            R"({"role":"user","content":[{"type":"text","text":"hi"},{"type":"image_url","image_url":{"url":"data:x"}}]})",
            R"({"role":"user","content":[{"text":"hi","type":"text"},{"image_url":{"url":"data:x"},"type":"image_url"}]})",
            R"({"content":[{"text":"hi","type":"text"},{"image_url":{"url":"data:x"},"type":"image_url"}],"role":"user"})"},
        // String escaping; non-ASCII stays raw.
        RoundTrip{
            R"({"role":"user","content":"q\"b\\\u0008\u000c\n\r\t\u0001\u00e9/"})",
            "{\"role\":\"user\",\"content\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\xc3\xa9/\"}",
            "{\"content\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\xc3\xa9/\",\"role\":\"user\"}"}));

struct Refusal {
  const char* input;
  // Searched for inside the message, so the position and the rest of the wording are free to
  // differ.
  const char* error;  // part of the message
};

class MessageRefusal : public ::testing::TestWithParam<Refusal> {};

// Prints the input when a text is wrongly accepted, since the case number alone would not tell
// which one it was.
TEST_P(MessageRefusal, FailsNamingTheProblem) {
  auto m = session::read_message(std::string_view(GetParam().input));
  ASSERT_FALSE(m) << GetParam().input;
  EXPECT_NE(m.error().message.find(GetParam().error), std::string::npos) << m.error().message;
}

// Several of these mark the edge of an accepted form. A null tool_call_id is fine, but null
// tool_calls are not. A function may be an array of exactly two values, so one or three are
// refused, while a tool call itself may not be an array at all. A message array of five is one too
// long, and an empty one lacks even the role.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageRefusal,
    ::testing::Values(
        Refusal{R"({"content":"x"})", "missing field `role`"},
        Refusal{R"({"role":"a","role":"b"})", "duplicate field `role`"},
        Refusal{R"({"role":"a","content":1,"content":2})", "duplicate field `content`"},
        Refusal{R"({"role":1})", "invalid type"},
        Refusal{R"({"role":"a","tool_calls":null})", "invalid type: null"},
        Refusal{R"({"role":"a","tool_calls":{}})", "invalid type"},
        Refusal{R"({"role":"a","tool_call_id":5})", "invalid type"},
        Refusal{R"({"role":"a","tool_calls":[{"function":{"name":"n","arguments":""}}]})",
                "missing field `id`"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x"}]})", "missing field `function`"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x","id":"y","function":["n",""]}]})",
                "duplicate field `id`"},
        Refusal{R"({"role":"a","tool_calls":[["x","function",["n",""]]]})", "invalid type"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x","function":{"name":"n"}}]})",
                "missing field `arguments`"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x","function":{"arguments":""}}]})",
                "missing field `name`"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x","function":{"name":"n","arguments":{}}}]})",
                "invalid type"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x","function":["n"]}]})", "invalid length 1"},
        Refusal{R"({"role":"a","tool_calls":[{"id":"x","function":["n","","z"]}]})",
                "invalid length 3"},
        Refusal{R"(["user","hi",[],null,"more"])", "invalid length 5"},
        Refusal{R"([])", "invalid length 0"}, Refusal{R"("user")", "invalid type"}));

// Extra members follow a looser rule than known fields: a second "id" is refused, but a second "k"
// replaces the first, so the 1 gives way to the object.
TEST(ToolCallExtra, LaterDuplicateKeyWins) {
  auto m = session::read_message(std::string_view(
      R"({"role":"assistant","tool_calls":[{"id":"x","k":1,"function":["n",""],"k":{"b":2,"a":1}}]})"));
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->tool_calls.size(), 1u);
  EXPECT_EQ(m->tool_calls[0].extra.size(), 1u);
  EXPECT_EQ(m->tool_calls[0].extra.at("k"), nlohmann::json({{"a", 1}, {"b", 2}}));
}

// Fills every field that owns data, so a shallow copy of any part would show up in the checks
// below.
TEST(CloneMessages, AppendsIndependentCopiesEvenOfItself) {
  std::vector<Message> list(1);
  list[0].role = "assistant";
  // The nested braces build an object, {"a":[1,2]}, because the inner list is a pair that starts
  // with a string.
  list[0].content = nlohmann::json{{"a", {1, 2}}};
  // In this library json{1} is an array with one element, not the number 1; the comparison further
  // down uses the same spelling for that reason.
  list[0].tool_calls.push_back({"c1", "function", {"f", "{}"}, {{"x", nlohmann::json{1}}}});
  list[0].tool_call_id = "t";

  // The same vector is both source and target. Growing it may move its elements, so references
  // into the source must not be used after that, and the copying must stop at the original length:
  // one message becomes two, not an endless run.
  session::clone_messages(list, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], list[0]);
  // Changes the copy in a nested array and in an extra member, then checks that the original still
  // holds the old values in both places.
  list[1].content["a"].push_back(3);
  list[1].tool_calls[0].extra["x"] = 2;
  EXPECT_EQ(list[0].content, (nlohmann::json{{"a", {1, 2}}}));
  EXPECT_EQ(list[0].tool_calls[0].extra.at("x"), nlohmann::json{1});

  EXPECT_EQ(session::tool_call_ids(list[0].tool_calls), std::vector<std::string>{"c1"});
}

}  // namespace
