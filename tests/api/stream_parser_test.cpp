// The event-stream reader, the tool-call assembly and the request body.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/chat.hpp"

namespace tarnix::api {
namespace {

using Pieces = std::vector<std::pair<OutputKind, std::string>>;

// What one run of feed() leaves behind: the pieces in the order the sink got them, the error that
// stopped the run if there was one, and the closed reply.
struct Fed {
  Pieces pieces;
  std::optional<ApiError> error;
  // A default std::expected would hold an empty ModelReply and so read as success. Starting from
  // an error keeps ASSERT_TRUE(fed.reply) failing when feed() returned before closing the reply.
  ApiResult<ModelReply> reply = std::unexpected(ApiError{});
};

// Feeds the chunks one after another, then closes the reply.
Fed feed(const std::vector<std::string>& chunks) {
  Fed fed;
  StreamState state;
  OutputSink sink = [&](OutputKind kind, std::string_view piece) {
    // Each test that goes through feed() thereby also checks that the sink is never called with an
    // empty piece, for instance for a delta whose text is "".
    EXPECT_FALSE(piece.empty());
    fed.pieces.emplace_back(kind, std::string(piece));
  };
  for (const auto& chunk : chunks) {
    fed.error = parse_stream_chunk(state, chunk, sink);
    // The first error ends the run: later chunks are not fed and close_model_reply is not called,
    // so reply keeps its initial error.
    if (fed.error) return fed;
  }
  fed.reply = close_model_reply(state);
  return fed;
}

// Joins all payloads into one chunk, each as its own data line followed by a blank line. An event
// after a failing one is therefore already in the parser's hands when the error arises, which is
// what lets a test show that it is not decoded.
Fed feed_events(const std::vector<std::string>& payloads) {
  std::string text;
  for (const auto& p : payloads) text += "data: " + p + "\n\n";
  return feed({text});
}

// Mixes the forms one stream may hold: CRLF and LF line ends, "data:" with and without a space, a
// comment line, an event line, a bare "data" and a payload that is not JSON. Multi-byte characters
// sit in the text so that a split can fall inside one. Call 0 brings its arguments as two string
// fragments, call 1 as a JSON object with an additional key beside it.
const std::string kRecorded =
    ": keep-alive\r\n"
    "event: ping\r\n"
    "\r\n"
    "data: {\"model\":\"m-1\",\"choices\":[{\"delta\":{\"reasoning_content\":\"Thinking "
    "\xc3\xa9\xe2\x80\xa6\"}}]}\r\n\r\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\"H\xc3\xa9llo \"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"w\xc3\xb6rld \xe2\x9c\x93\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"type\":"
    "\"function\",\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"pa\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":"
    "\"th\\\":\\\"\xc3\xa4.txt\\\"}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":"
    "{\"name\":\"list\",\"arguments\":{\"z\":1,\"a\":2}},\"cache\":{\"y\":1}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}],\"usage\":{"
    "\"prompt_tokens\":10,\"completion_tokens\":5},\"tarnix\":{\"charge_usd\":\"0.0125\"}}\n\n"
    "data\n"
    "data: not json\n"
    "data: [DONE]\r\n\r\n";

// Returns void because the fatal ASSERT macros need that. Such a failure leaves only this helper,
// not the calling test, so a caller's loop goes on with its next split.
void expect_recorded_answer(const Fed& fed) {
  ASSERT_FALSE(fed.error);
  ASSERT_TRUE(fed.reply) << fed.reply.error().message;
  // One piece per delta, wherever the chunks were cut: a half-received line yields nothing, so no
  // piece is ever split or merged by the transport.
  const Pieces expected = {{OutputKind::thinking, "Thinking \xc3\xa9\xe2\x80\xa6"},
                           {OutputKind::text, "H\xc3\xa9llo "},
                           {OutputKind::text, "w\xc3\xb6rld \xe2\x9c\x93"}};
  EXPECT_EQ(fed.pieces, expected);
  const ModelReply& r = *fed.reply;
  EXPECT_EQ(r.content, "H\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93");
  EXPECT_EQ(r.model, "m-1");
  EXPECT_EQ(r.finish_reason, "tool_calls");
  EXPECT_EQ(r.prompt_tokens, 10u);
  EXPECT_EQ(r.completion_tokens, 5u);
  EXPECT_DOUBLE_EQ(r.charge_usd, 0.0125);
  ASSERT_EQ(r.tool_calls.size(), 2u);
  EXPECT_EQ(r.tool_calls[0].id, "call_a");
  EXPECT_EQ(r.tool_calls[0].type, "function");
  EXPECT_EQ(r.tool_calls[0].function.name, "read_file");
  // The two fragments {"pa and th":"ä.txt"} are joined as plain text; neither is valid JSON alone,
  // so arguments can only be parsed once the reply is closed.
  EXPECT_EQ(r.tool_calls[0].function.arguments, "{\"path\":\"\xc3\xa4.txt\"}");
  EXPECT_TRUE(r.tool_calls[0].extra.empty());
  EXPECT_EQ(r.tool_calls[1].id, "call_b");
  // Arguments sent as an object are turned into compact JSON text with sorted keys, so
  // {"z":1,"a":2} becomes {"a":2,"z":1}.
  EXPECT_EQ(r.tool_calls[1].function.arguments, R"({"a":2,"z":1})");
  // A key that is not one of the known call fields is kept in extra. Call 0 carried only index,
  // id, type and function, hence its empty extra above.
  EXPECT_EQ(r.tool_calls[1].extra.at("cache"), (nlohmann::json{{"y", 1}}));
}

TEST(ParseStreamChunk, RecordedStreamInOnePiece) {
  expect_recorded_answer(feed({kRecorded}));
}

TEST(ParseStreamChunk, EverySplitPointGivesTheSameAnswer) {
  // Both ends are included, so an empty first chunk and an empty second one are covered too. Other
  // positions fall between \r and \n, inside a UTF-8 sequence and inside a JSON escape.
  for (size_t at = 0; at <= kRecorded.size(); ++at) {
    SCOPED_TRACE(at);
    expect_recorded_answer(feed({kRecorded.substr(0, at), kRecorded.substr(at)}));
  }
  std::vector<std::string> bytes;
  // The two arguments select the string constructor for one copy of c, giving a chunk of a single
  // byte.
  for (char c : kRecorded) bytes.emplace_back(1, c);
  expect_recorded_answer(feed(bytes));
}

TEST(ParseStreamChunk, PiecesAreHandedOnWhenTheirLineIsComplete) {
  StreamState state;
  Pieces pieces;
  OutputSink sink = [&](OutputKind k, std::string_view p) { pieces.emplace_back(k, p); };
  // The JSON is complete here but its line is not, so the parser may only store it; it does not
  // try to guess the end from the braces.
  EXPECT_FALSE(parse_stream_chunk(state, R"(data: {"choices":[{"delta":{"content":"a"}}]})", sink));
  EXPECT_TRUE(pieces.empty());
  // A single line feed releases the event. The blank line that normally closes an event is not
  // waited for, and the buffer is empty again afterwards.
  EXPECT_FALSE(parse_stream_chunk(state, "\n", sink));
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(state.pending.empty());
}

TEST(ParseStreamChunk, DoneStillDecodesLaterLinesOfThePiece) {
  // Both lines arrive in one chunk, so the end mark must be remembered without leaving the loop
  // over that chunk's lines.
  Fed fed = feed({"data: [DONE]\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n"});
  ASSERT_TRUE(fed.reply);
  EXPECT_EQ(fed.reply->content, "late");
}

TEST(ParseStreamChunk, EndMarkWithoutAnswerIsAnEmptyReply) {
  Fed fed = feed({"data: [DONE]\n"});
  ASSERT_TRUE(fed.reply);
  // The end mark alone makes the reply whole; with nothing else received it equals a default
  // ModelReply and is no error.
  EXPECT_EQ(*fed.reply, ModelReply{});
}

TEST(ParseStreamChunk, NoEndMarkAndNoFinishReasonIsCutOff) {
  // The text "par" was received and handed on, yet closing fails, since neither an end mark nor a
  // finish reason vouches for the rest. The error has status 0 and is retryable.
  Fed fed = feed_events({R"({"choices":[{"delta":{"content":"par"}}]})"});
  ASSERT_FALSE(fed.reply);
  EXPECT_EQ(fed.reply.error(), (ApiError{std::nullopt, "interrupted",
                                         "The answer was cut off before it finished.", 0, true}));
  // A finish reason without the end mark is a whole answer; a pending line is dropped.
  fed = feed({"data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\ndata: {\"model\""});
  ASSERT_TRUE(fed.reply);
  EXPECT_EQ(fed.reply->finish_reason, "stop");
}

TEST(ParseStreamChunk, ErrorObjectEndsTheStreamAsStatus502) {
  Fed fed = feed_events({R"({"choices":[{"delta":{"content":"a"}}]})",
                         R"({"error":{"code":"overloaded","message":"Busy."}})",
                         R"({"choices":[{"delta":{"content":"never"}}]})"});
  ASSERT_TRUE(fed.error);
  // Without a retryable field in the error object the result is retryable; the explicit false in
  // the next case overrides that. Missing code and message are filled in from the status.
  EXPECT_EQ(*fed.error, (ApiError{std::nullopt, "overloaded", "Busy.", 502, true}));
  // Only "a" was handed on. A piece already given to the sink is not taken back, and the event
  // behind the error is not decoded.
  EXPECT_EQ(fed.pieces.size(), 1u);

  fed = feed_events({R"({"error":{"retryable":false}})"});
  ASSERT_TRUE(fed.error);
  EXPECT_EQ(*fed.error,
            (ApiError{std::nullopt, "http_error", "Tarnix answered with status 502.", 502, false}));
  // A null error is no error.
  fed = feed_events({R"({"error":null,"choices":[{"finish_reason":"stop"}]})"});
  EXPECT_FALSE(fed.error);
}

TEST(ParseStreamChunk, ReasoningContentWinsEvenWhenEmpty) {
  // The choice falls on the presence of the key, not on its content: the empty reasoning_content
  // hides "x" and yields no piece, while the second delta lacks that key and so gives "y".
  Fed fed = feed_events({R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"x"}}]})",
                         R"({"choices":[{"delta":{"reasoning":"y"}}]})", "[DONE]"});
  const Pieces expected = {{OutputKind::thinking, "y"}};
  EXPECT_EQ(fed.pieces, expected);
}

TEST(ParseStreamChunk, ChargeCountsOnlyAsAFiniteNumber) {
  // Strings must be a number from first to last character, so " 3" and "3x" do not count, nor does
  // "1e999", which overflows a double. The bare 1e999 is refused by the JSON reader already, which
  // drops its whole event.
  const std::pair<std::string, double> cases[] = {
      {R"("0.0125")", 0.0125}, {"0.5", 0.5},        {"2", 2.0},      {R"("nan")", 1.0},
      {R"("inf")", 1.0},       {R"("1e999")", 1.0}, {R"("")", 1.0},  {R"(" 3")", 1.0},
      {"1e999", 1.0},          {"null", 1.0},       {R"("3x")", 1.0}};
  for (const auto& [charge, expected] : cases) {
    SCOPED_TRACE(charge);
    // Sets the charge to 1 first, so an expected 1.0 means that the second event was ignored and
    // left the earlier value standing rather than resetting it to 0.
    Fed fed = feed_events({R"({"tarnix":{"charge_usd":1}})",
                           R"({"tarnix":{"charge_usd":)" + charge + "}}", "[DONE]"});
    ASSERT_TRUE(fed.reply);
    EXPECT_DOUBLE_EQ(fed.reply->charge_usd, expected);
  }
}

TEST(ParseStreamChunk, UsageReplacesBothCounters) {
  Fed fed =
      feed({"data: {\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":3}}\n"
            "data: {\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":-1}}\n"
            "data: [DONE]\n"});
  ASSERT_TRUE(fed.reply);
  EXPECT_EQ(fed.reply->prompt_tokens, 9u);
  // The unusable -1 becomes 0 instead of leaving the earlier 3, so the two counters always stem
  // from the same usage object.
  EXPECT_EQ(fed.reply->completion_tokens, 0u);
}

// The fragment is inserted as raw JSON, so a test can also pass something that is not an object,
// such as 7.
std::string fragment_event(const std::string& fragment) {
  return R"({"choices":[{"delta":{"tool_calls":[)" + fragment + "]}}]}";
}

// Events are read only as far as the client needs them, yet as a whole
// tree would give them: of repeated keys the last counts, a repeated choice
// or delta replaces the earlier one, and an event that is not valid JSON
// anywhere, also past the parts read, is ignored whole.
TEST(ParseStreamChunk, EventsReadAsFarAsNeeded) {
  // Balanced brackets, so well-formed as text; the event is still dropped because nesting this
  // deep counts as invalid.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string payload;
    Pieces pieces;
    std::string model, finish_reason;
  };
  const Pieces x = {{OutputKind::text, "x"}};
  const std::string content_x = R"("choices":[{"delta":{"content":"x"}}])";
  const Case cases[] = {
      {R"({"model":"a","mod\u0065l":"b",)" + content_x + "}", x, "b", ""},
      {"{" + content_x + R"(,"choices":[{"delta":{}}]})", {}, "", ""},
      {R"({"choices":[{"delta":{"content":"x"},"delta":{"reasoning":"r"}}]})",
       {{OutputKind::thinking, "r"}},
       "",
       ""},
      {R"({"choices":[{"finish_reason":"stop","finish_reason":null}]})", {}, "", ""},
      {R"({"choices":[{"delta":{"cont\u0065nt":"a\u00e9\n"}}]})",
       {{OutputKind::text, "a\xc3\xa9\n"}},
       "",
       ""},
      {R"({"choices":[1,{"delta":{"content":"x"}}]})", {}, "", ""},
      {R"({"choices":{"delta":{"content":"x"}}})", {}, "", ""},
      {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"},{"delta":2}]})", x, "",
       "stop"},
      {"{" + content_x + R"(,"error":null})", x, "", ""},
      // Invalid past the parts read.
      {"{" + content_x + R"(,"id":01})", {}, "", ""},
      {R"({"choices":[{"delta":{"content":"x"}},{"delta":1e999}]})", {}, "", ""},
      {"{" + content_x + R"(,"deep":)" + deep + "}", {}, "", ""},
      {"{" + content_x + "} tail", {}, "", ""},
      {"{" + content_x + ",}", {}, "", ""},
      {R"({"\ud800":1,)" + content_x + "}", {}, "", ""},
      {"[{" + content_x + "}]", {}, "", ""},
      // Invalid UTF-8 is replaced before the event is read.
      {"{\"id\":\"\xC3\"," + content_x + "}", x, "", ""},
      {"{\"choices\":[{\"delta\":{\"content\":\"a\xFF"
       "b\"}}]}",
       {{OutputKind::text,
         "a\xEF\xBF\xBD"
         "b"}},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // The end mark makes the reply whole even when the event was ignored, so a dropped event shows
    // as empty fields and not as an interrupted answer.
    const Fed fed = feed_events({c.payload, "[DONE]"});
    ASSERT_FALSE(fed.error);
    ASSERT_TRUE(fed.reply);
    EXPECT_EQ(fed.pieces, c.pieces);
    EXPECT_EQ(fed.reply->model, c.model);
    EXPECT_EQ(fed.reply->finish_reason, c.finish_reason);
  }
}

TEST(ToolCallAssembly, FragmentsJoinByIndexOrById) {
  // Two fragments of index 0: the arguments join, the first name wins.
  Fed fed = feed_events(
      {fragment_event(R"({"index":0,"id":"a","function":{"name":"f","arguments":"{\"x\":"}})"),
       fragment_event(R"({"index":0,"function":{"name":"g","arguments":"1}"}})"), "[DONE]"});
  ASSERT_TRUE(fed.reply);
  ASSERT_EQ(fed.reply->tool_calls.size(), 1u);
  // The arguments grow by appending, but the name is fixed by the first fragment; "g" is dropped.
  EXPECT_EQ(fed.reply->tool_calls[0].function.name, "f");
  EXPECT_EQ(fed.reply->tool_calls[0].function.arguments, R"({"x":1})");

  // Without index: id a, then only arguments, then id b.
  fed = feed_events({fragment_event(R"({"id":"a","function":{"name":"f","arguments":"1"}})"),
                     fragment_event(R"({"function":{"arguments":"2"}})"),
                     fragment_event(R"({"id":"b","function":{"name":"g","arguments":"3"}})"),
                     "[DONE]"});
  ASSERT_TRUE(fed.reply);
  ASSERT_EQ(fed.reply->tool_calls.size(), 2u);
  EXPECT_EQ(fed.reply->tool_calls[0].id, "a");
  // A fragment with neither index nor id continues the latest draft, so "1" and "2" join as text
  // to "12". The new id "b" then opens a second draft.
  EXPECT_EQ(fed.reply->tool_calls[0].function.arguments, "12");
  EXPECT_EQ(fed.reply->tool_calls[1].id, "b");
  EXPECT_EQ(fed.reply->tool_calls[1].function.arguments, "3");
}

TEST(ToolCallAssembly, HugeIndexesNameDraftsAndSortStably) {
  // The first index is the largest 64-bit value, so an index can only be a label to look up and
  // sort by, never a position in a list. The draft with index 3 is created second but comes out
  // first. It is also the last created, so it takes "x" and "y"; 1e3 is a floating-point number in
  // JSON and no integer index. The bare 7 is skipped.
  Fed fed = feed_events(
      {fragment_event(R"({"index":18446744073709551615,"id":"last","function":{"name":"z"}})"),
       fragment_event(R"({"index":3,"id":"first","function":{"name":"a"},"k":1})"),
       fragment_event(R"({"index":3,"k":2,"type":"other"})"),
       // Not a non-negative integer: joins the last created draft.
       fragment_event(R"({"index":-1,"function":{"arguments":"x"}})"),
       fragment_event(R"({"index":1e3,"function":{"arguments":"y"}})"), fragment_event(R"(7)"),
       R"({"choices":[{"finish_reason":"tool_calls"}]})"});
  ASSERT_TRUE(fed.reply) << fed.reply.error().message;
  ASSERT_EQ(fed.reply->tool_calls.size(), 2u);
  EXPECT_EQ(fed.reply->tool_calls[0].id, "first");
  EXPECT_EQ(fed.reply->tool_calls[0].function.arguments, "xy");
  EXPECT_EQ(fed.reply->tool_calls[0].type, "function");
  // Unlike the name, an additional key takes the value of the latest fragment: 1 is replaced by 2.
  EXPECT_EQ(fed.reply->tool_calls[0].extra.at("k"), 2);
  EXPECT_EQ(fed.reply->tool_calls[1].id, "last");
}

// White space around the field name and the payload is trimmed, Unicode
// white space too, however the line is written; a line that is not a data
// line, blank ones included, holds nothing.
TEST(ParseStreamChunk, DataLinesAreTrimmedHoweverWritten) {
  const std::string event = R"({"choices":[{"delta":{"content":"x"}}]})";
  const std::string nbsp = "\xC2\xA0";
  for (const std::string& line :
       {"data: " + event + "\n", "data:" + event + "\n", "data:   " + event + "  \n",
        "data: " + event + "\r\n", "data: " + event + "\r\r\n", "  data: " + event + "\n",
        "\tdata:" + event + "\t\r\n", "data: " + event + nbsp + "\n", "data:" + nbsp + event + "\n",
        nbsp + "data: " + event + "\n", "data: " + event}) {
    SCOPED_TRACE(line);
    // Blank lines surround the line under test, and the last variant, written without a line feed,
    // gets its end from the text added here.
    const Fed fed = feed({"\n\r\n" + line + "\n\n", "\ndata: [DONE]\n"});
    ASSERT_TRUE(fed.reply);
    EXPECT_EQ(fed.reply->content, "x");
  }
  // Near misses of the field name: a different word, a missing colon, a shortened word and an
  // empty name. The valid payload behind them must not be decoded.
  for (const std::string& line : {"date: " + event + "\n", "data " + event + "\n",
                                  "dat: " + event + "\n", ": " + event + "\n", std::string("\n")}) {
    SCOPED_TRACE(line);
    const Fed fed = feed({line, "data: [DONE]\n"});
    ASSERT_TRUE(fed.reply);
    EXPECT_EQ(fed.reply->content, "");
  }
  // The end mark is trimmed alike.
  for (const std::string& line : {std::string("data: [DONE] \r\n"), "data:[DONE]" + nbsp + "\n"}) {
    SCOPED_TRACE(line);
    // An end mark that went unrecognised would leave the reply interrupted, so a present reply is
    // the proof.
    EXPECT_TRUE(feed({line}).reply);
  }
}

TEST(ParseStreamChunk, LineWithoutLineFeedIsCutOffAtTheBound) {
  StreamState state;
  OutputSink sink = [](OutputKind, std::string_view) {};
  std::string piece(1 << 20, 'a');
  EXPECT_FALSE(parse_stream_chunk(state, "data: ", sink));
  std::optional<ApiError> error;
  size_t fed = 0;
  // The second condition only ends the loop should no error ever come. The count leaves out the
  // "data: " prefix fed before.
  while (!error && fed <= kMaxEventLineBytes + piece.size()) {
    error = parse_stream_chunk(state, piece, sink);
    fed += piece.size();
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "interrupted");
  // Same code as a dropped connection, but not retryable, unlike the cut-off answer in the test
  // above that closes without an end mark.
  EXPECT_FALSE(error->retryable);
  // The error must come at the latest with the piece that crosses the bound, so the buffer cannot
  // grow by more than one piece beyond it.
  EXPECT_LE(fed, kMaxEventLineBytes + piece.size());
}

TEST(BuildChatRequest, SortedKeysAndToolsOnlyWhenOffered) {
  ChatRequest request;
  request.model = "m";
  request.max_tokens = 100;
  request.messages.push_back(session::Message{"system", "sys", {}, std::nullopt});
  request.messages.push_back(session::Message{"user", "hi", {}, std::nullopt});
  // Compared as text because nlohmann::json keeps object keys sorted, which makes the body
  // reproducible. An empty tool list adds no "tools" key, and the messages leave out their empty
  // parts likewise.
  EXPECT_EQ(build_chat_request(request).dump(),
            R"({"max_tokens":100,"messages":[{"content":"sys","role":"system"},)"
            R"({"content":"hi","role":"user"}],"model":"m","stream":true})");
  request.tools.push_back(nlohmann::json{{"type", "function"}});
  EXPECT_EQ(build_chat_request(request)["tools"],
            nlohmann::json::parse(R"([{"type":"function"}])"));
}

}  // namespace
}  // namespace tarnix::api
