/*
 * Checks the exact text of outgoing JSON-RPC messages, which incoming ones count as the reply to a
 * request, and how replies reach their waiters. `match_reply` tests one text against one awaited
 * id, while `route_reply` finds the waiter in a `PendingReplies` table by the id in the message.
 * `reply_outcome` then turns a reply into a result or a failure text. Waiters hold a slot from
 * `insert`, which ends with a reply or as dropped.
 */
#include "mcp/messages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/node.hpp"
#include "mcp/pending.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;

// For inputs that must parse. A failure is recorded with the text, and JSON null is returned so
// that the caller can go on.
Json parsed(std::string_view text) {
  auto value = tarnix::json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

TEST(McpMessages, WrittenForms) {
  struct Case {
    Json message;
    std::string text;
  };
  // Texts are compared byte for byte: keys ascend at each depth, there is no blank space, `é`
  // stays unescaped, and null `params` are written out instead of left out.
  const Case cases[] = {
      {request_message(1, "initialize", Json::object()),
       R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})"},
      // Nested keys ascend too: `arguments` before `name`.
      {request_message(7, "tools/call",
                       parsed(R"({"name":"t","arguments":{"b":[{"z":1,"y":null}],"a":"é"}})")),
       R"({"id":7,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":"é","b":[{"y":null,"z":1}]},"name":"t"}})"},
      {request_message(2, "m", nullptr), R"({"id":2,"jsonrpc":"2.0","method":"m","params":null})"},
      {request_message(3, "m", parsed("[1,\"x\"]")),
       R"({"id":3,"jsonrpc":"2.0","method":"m","params":[1,"x"]})"},
      {request_message(std::numeric_limits<uint64_t>::max(), "m", Json::object()),
       R"({"id":18446744073709551615,"jsonrpc":"2.0","method":"m","params":{}})"},
      {notification_message("notifications/initialized"),
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_text(c.message), c.text);
    // The line form ends with one newline, which marks the end of a message for a peer that reads
    // line by line.
    EXPECT_EQ(message_line(c.message), c.text + "\n");
  }
}

TEST(McpMessages, MatchReplyAcceptsOnlyThePlainIdWithoutMethod) {
  // The largest id and the one below it become equal when held as doubles, so refusing the second
  // shows that ids are compared as integers.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    std::string text;
    uint64_t awaited;
    bool accepted;
  };
  // An id counts when it is written as a plain unsigned integer: `1.0`, `1e0`, `-0` and `"1"` are
  // refused although they look equal in value. A `method` key, even a null one, makes the message
  // something other than a reply. Neither `result` nor `error` is required.
  const Case cases[] = {
      {R"({"id":1,"result":{}})", 1, true},
      {" \r\n\t{\"jsonrpc\":\"2.0\",\"id\":1}\r\n ", 1, true},
      {R"({"id":1,"error":null})", 1, true},
      {R"({"id":0,"result":1})", 0, true},
      {R"({"id":18446744073709551615})", kMax, true},
      {R"({"id":18446744073709551614})", kMax, false},
      {R"({"id":18446744073709551616})", 0, false},  // beyond 64 bits
      {R"({"id":2,"result":{}})", 1, false},
      {R"({"id":"1"})", 1, false},
      {R"({"id":1.0})", 1, false},
      {R"({"id":1e0})", 1, false},
      {R"({"id":-1})", 1, false},
      {R"({"id":-0})", 0, false},
      {R"({"id":null})", 1, false},
      {R"({"result":1})", 1, false},
      {R"({"id":1,"method":"ping"})", 1, false},
      {R"({"id":1,"method":null,"result":1})", 1, false},
      {R"([{"id":1,"result":1}])", 1, false},  // a batch is no reply
      {R"({"id":1} x)", 1, false},
      {R"({"id":1}{"id":1})", 1, false},
      {"\xEF\xBB\xBF{\"id\":1}", 1, false},
      {R"({"id":1)", 1, false},
      {"", 1, false},
      {"1", 1, false},
  };
  for (const Case& c : cases) {
    auto reply = match_reply(c.text, c.awaited);
    EXPECT_EQ(reply.has_value(), c.accepted) << c.text;
  }
  EXPECT_EQ(match_reply(R"( {"id":1,"result":{"a":[true]}} )", 1),
            Json::parse(R"({"id":1,"result":{"a":[true]}})"));
}

TEST(McpMessages, ReplyOutcome) {
  struct Case {
    std::string reply;
    std::string result;  // compact JSON, when the request succeeds
    std::string error;   // else the failure text
  };
  // The presence of `error` decides, whatever its value: null, false or beside a `result`, the
  // request has failed. Its `message` is passed on if it is a string, even an empty one; otherwise
  // a fixed text is used. A reply with neither key succeeds with null.
  const Case cases[] = {
      {R"({"id":1,"result":{"tools":[]}})", R"({"tools":[]})", ""},
      {R"({"id":1,"result":"text"})", R"("text")", ""},
      {R"({"id":1,"result":null})", "null", ""},
      {R"({"id":1})", "null", ""},
      {R"({"id":1,"error":null})", "", "The MCP server returned an error."},
      {R"({"id":1,"result":{},"error":{"message":"no"}})", "", "no"},
      {R"({"id":1,"error":{"code":-32601,"message":"Method not found"}})", "", "Method not found"},
      {R"({"id":1,"error":{"message":""}})", "", ""},
      {R"({"id":1,"error":{"message":42}})", "", "The MCP server returned an error."},
      {R"({"id":1,"error":{"code":1}})", "", "The MCP server returned an error."},
      {R"({"id":1,"error":"bad"})", "", "The MCP server returned an error."},
      {R"({"id":1,"error":false,"result":1})", "", "The MCP server returned an error."},
  };
  for (const Case& c : cases) {
    auto outcome = reply_outcome(parsed(c.reply));
    // An empty `result` marks a row that expects failure; a null result is written as "null" and
    // so is not empty.
    if (c.result.empty()) {
      ASSERT_FALSE(outcome) << c.reply;
      EXPECT_EQ(outcome.error().message, c.error) << c.reply;
    } else {
      ASSERT_TRUE(outcome) << c.reply;
      EXPECT_EQ(message_text(*outcome), c.result) << c.reply;
    }
  }
}

TEST(McpMessages, TimeoutTextNamesTheMethod) {
  EXPECT_EQ(timeout_text("initialize"), "The MCP server did not answer initialize in time.");
  EXPECT_EQ(timeout_text("tools/list"), "The MCP server did not answer tools/list in time.");
}

TEST(McpRouting, DropsWhatIsNoReplyAndKeepsTheWaiter) {
  PendingReplies pending;
  auto slot = pending.insert(1);
  ASSERT_TRUE(slot);
  const char* dropped[] = {
      R"({"id":1,"method":"ping","jsonrpc":"2.0"})",
      R"({"id":1,"method":null})",
      R"({"method":"notifications/tools/list_changed","jsonrpc":"2.0"})",
      R"({"id":"1","result":1})",
      R"({"id":1.0,"result":1})",
      R"({"id":-1,"result":1})",
      R"({"id":2,"result":1})",
      R"([{"id":1,"result":1}])",
      R"("text")",
  };
  // The rows with id 1 and a `method`, or with the id as a string or a decimal, come close to the
  // waiting id but must not use up its slot.
  for (const char* text : dropped) EXPECT_FALSE(route_reply(pending, parsed(text))) << text;
  EXPECT_EQ(pending.size(), 1u);

  EXPECT_TRUE(route_reply(pending, parsed(R"({"id":1,"result":"ok"})")));
  EXPECT_EQ(pending.size(), 0u);
  // The first reply removed the entry, so the second finds no waiter and the slot keeps "ok".
  EXPECT_FALSE(route_reply(pending, parsed(R"({"id":1,"result":"again"})")));  // duplicate
  auto reply = slot->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"], "ok");
}

TEST(McpRouting, ASecondInsertUnderOneIdClosesTheFirstSlot) {
  PendingReplies pending;
  auto first = pending.insert(5);
  auto second = pending.insert(5);
  ASSERT_TRUE(first && second);
  // The second insert takes over id 5. The first waiter learns at once that it was dropped,
  // instead of waiting out its 10 seconds, and the reply goes to the second.
  EXPECT_EQ(first->wait_for(std::chrono::seconds(10)).error(), OneShotError::dropped);
  EXPECT_TRUE(route_reply(pending, parsed(R"({"id":5})")));
  EXPECT_TRUE(second->wait_for(std::chrono::seconds(10)));
}

TEST(McpRouting, AReplyToAWaiterThatGaveUpIsDropped) {
  PendingReplies pending;
  { ASSERT_TRUE(pending.insert(3)); }  // the receiver is gone at once
  // Routing reports that nobody took the reply, and no entry for id 3 is left behind.
  EXPECT_FALSE(route_reply(pending, parsed(R"({"id":3})")));
  EXPECT_EQ(pending.size(), 0u);
}

TEST(McpRouting, CloseReleasesEveryWaiterAndLaterInserts) {
  PendingReplies pending;
  auto a = pending.insert(1);
  auto b = pending.insert(2);
  // Closing lasts: waiters are released as dropped, and a later insert still returns a slot, but
  // one that is already dropped. A request that starts after the close therefore fails at once and
  // does not wait for a reply that cannot come.
  pending.close();
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_EQ(a->wait_for(std::chrono::seconds(10)).error(), OneShotError::dropped);
  EXPECT_EQ(b->wait_for(std::chrono::seconds(10)).error(), OneShotError::dropped);
  auto later = pending.insert(3);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->wait_for(std::chrono::seconds(10)).error(), OneShotError::dropped);
  // The late insert left no entry in the closed table.
  EXPECT_EQ(pending.size(), 0u);
}

}  // namespace
}  // namespace tarnix::mcp
