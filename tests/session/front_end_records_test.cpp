/*
 * Checks the JSON that passes between a front end and the session code in both directions.
 * Incoming text is parsed and read into SendArgs, and compared either with a whole expected record
 * or with the exact error and position. Outgoing agent events and approval requests are turned
 * into JSON and compared as compact text, which also pins the key order and the way missing values
 * are written.
 */
#include "session/front_end_records.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "json/node.hpp"
#include "json/writer.hpp"

using namespace tarnix::session;
namespace json = tarnix::json;

namespace {

// Parses and then reads. TRY hands a parse error straight back to the caller, so syntax errors and
// wrong fields arrive through the same Result.
tarnix::Result<SendArgs> read_args(const std::string& text) {
  return read_send_args(TRY(json::parse(text)));
}

}  // namespace

// Compares whole records, so a field that should have kept its default is checked along with those
// that were set. A null sessionId equals an absent one, an unknown key such as "extra" is ignored,
// and the keys of an attachment may come in a different order.
TEST(SendArgsReader, AcceptedForms) {
  SendArgs base;
  base.project = "/p";
  base.display = "hi";
  base.prompt = "hi!";
  base.model = "m";
  base.mode = Mode::Plan;

  SendArgs continued = base;
  continued.session_id = "abc";
  SendArgs empty_texts = base;
  // Empty strings are accepted for all four texts: the reader asks for the fields to be present,
  // not for them to hold something.
  empty_texts.project = empty_texts.display = empty_texts.prompt = empty_texts.model = "";
  empty_texts.mode = Mode::Ask;
  SendArgs attached = base;
  attached.attachments = {{AttachmentKind::Image, "a.jpg", "data:image/jpeg;base64,AA=="},
                          {AttachmentKind::Text, "notes.txt", ""}};

  // The members without the outer braces, so that cases can put further members before or after
  // them.
  const std::string fields =
      R"("project":"/p","display":"hi","prompt":"hi!","model":"m","mode":"plan")";
  struct Case {
    std::string text;
    SendArgs expected;
  };
  const Case cases[] = {
      {"{" + fields + "}", base},
      {R"({"sessionId":null,)" + fields + "}", base},
      {R"({"sessionId":"abc",)" + fields + "}", continued},
      {"{" + fields + R"(,"attachments":[],"extra":{"x":1}})", base},
      {R"({"project":"","display":"","prompt":"","model":"","mode":"ask"})", empty_texts},
      {"{" + fields +
           R"(,"attachments":[{"kind":"image","name":"a.jpg","data":"data:image/jpeg;base64,AA==","size":3},)"
           R"({"data":"","name":"notes.txt","kind":"text"}]})",
       attached},
  };
  for (const auto& c : cases) {
    auto args = read_args(c.text);
    ASSERT_TRUE(args) << c.text << ": " << args.error().message;
    EXPECT_EQ(*args, c.expected) << c.text;
  }
}

TEST(SendArgsReader, Refusals) {
  // Has neither prompt nor a closing brace. With "}" added the text is 55 characters long, and the
  // missing field is reported at that brace, column 55, because only the end of the object proves
  // the absence.
  const std::string head = R"({"project":"/p","display":"d","model":"m","mode":"ask")";
  struct Case {
    std::string text;
    std::string error;
  };
  // A wrong value is reported where it starts: in {"sessionId":7 the 7 is character 14. A field
  // missing from an attachment is reported at the closing brace of that attachment, not of the
  // whole object. Unlike sessionId, attachments may be left out but not be null.
  const Case cases[] = {
      {R"("args")", "invalid type: string \"args\", expected struct SendArgs at line 1 column 1"},
      {head + "}", "missing field `prompt` at line 1 column 55"},
      {R"({"project":"/p","display":"d","prompt":"p","model":"m","mode":"fast"})",
       "unknown variant `fast`, expected one of `ask`, `acceptEdits`, `plan`, `auto` at line 1 "
       "column 63"},
      {R"({"sessionId":7,"project":"/p","display":"d","prompt":"p","model":"m","mode":"ask"})",
       "invalid type: integer `7`, expected a string at line 1 column 14"},
      {R"({"project":"/p","display":"d","prompt":"p","model":"m","mode":"ask","attachments":null})",
       "invalid type: null, expected a sequence at line 1 column 83"},
      {R"({"project":"/p","display":"d","prompt":"p","model":"m","mode":"ask","attachments":[)"
       R"({"kind":"pdf","name":"a","data":""}]})",
       "unknown variant `pdf`, expected one of `image`, `text` at line 1 column 92"},
      {R"({"project":"/p","display":"d","prompt":"p","model":"m","mode":"ask","attachments":[)"
       R"({"kind":"image","name":"a"}]})",
       "missing field `data` at line 1 column 110"},
      {R"({"project":"/p","display":"d","prompt":"p","model":"m","mode":"ask","attachments":[)"
       R"({"name":"a","data":""}]})",
       "missing field `kind` at line 1 column 105"},
  };
  for (const auto& c : cases) {
    auto args = read_args(c.text);
    ASSERT_FALSE(args) << c.text;
    // The full message is compared, so a change of wording or a column that is off by one fails
    // the test.
    EXPECT_EQ(args.error().message, c.error) << c.text;
  }
}

TEST(AgentEventWriter, EveryKindWithSortedKeys) {
  // JSON has no notation for NaN or infinity; a charge holding either is written as null, so the
  // output stays valid and the key stays present.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    AgentEvent event;
    const char* text;
  };
  const Case cases[] = {
      {event::Text{"Hel"}, R"({"kind":"text","text":"Hel"})"},
      {event::Thinking{""}, R"({"kind":"thinking","text":""})"},
      {event::ToolStart{"c1", "read", "Read a.txt"},
       R"({"id":"c1","kind":"toolStart","name":"read","title":"Read a.txt"})"},
      {event::ToolEnd{"c1"}, R"({"id":"c1","kind":"toolEnd"})"},
      {event::ItemAdded{item::Assistant{"done"}},
       R"({"item":{"text":"done","type":"assistant"},"kind":"item"})"},
      {event::Todos{{{"a", "pending"}, {"b", "completed"}}},
       R"({"kind":"todos","todos":[{"content":"a","status":"pending"},)"
       R"({"content":"b","status":"completed"}]})"},
      {event::Todos{}, R"({"kind":"todos","todos":[]})"},
      {event::Usage{},
       R"({"chargeUsd":0.0,"inputTokens":0,"kind":"usage","model":"","outputTokens":0})"},
      {event::Usage{12, 3, 0.0125, "m"},
       R"({"chargeUsd":0.0125,"inputTokens":12,"kind":"usage","model":"m","outputTokens":3})"},
      {event::Usage{1, 2, nan, "m"},
       R"({"chargeUsd":null,"inputTokens":1,"kind":"usage","model":"m","outputTokens":2})"},
      {event::Usage{1, 2, inf, "m"},
       R"({"chargeUsd":null,"inputTokens":1,"kind":"usage","model":"m","outputTokens":2})"},
      {event::Status{"compacting"}, R"({"code":"compacting","kind":"status"})"},
      {event::Error{"network", ""}, R"({"code":"network","kind":"error","message":""})"},
  };
  for (const auto& c : cases) {
    // Comparing text and not parsed values is what makes key order and number format part of the
    // check.
    EXPECT_EQ(json::to_compact(agent_event_to_json(c.event)), c.text);
  }
}

TEST(ApprovalRequestWriter, AllSevenKeys) {
  // Without a risk the key is still written, as null, so a reader finds the same seven keys in
  // each request.
  ApprovalRequest plain{"c1",         "bash",          "Run ls", ApprovalKind::Command,
                        std::nullopt, preview::None{}, true};
  EXPECT_EQ(json::to_compact(approval_request_to_json(plain)),
            R"({"id":"c1","kind":"command","name":"bash","preview":{"type":"none"},)"
            R"("rememberable":true,"risk":null,"title":"Run ls"})");
  ApprovalRequest risky{"c2",
                        "fetch",
                        "Fetch x",
                        ApprovalKind::Network,
                        "deletes files",
                        preview::Url{"https://x.test/"},
                        false};
  EXPECT_EQ(
      json::to_compact(approval_request_to_json(risky)),
      R"({"id":"c2","kind":"network","name":"fetch","preview":{"type":"url",)"
      R"("url":"https://x.test/"},"rememberable":false,"risk":"deletes files","title":"Fetch x"})");
  const char* names[] = {"read", "edit", "command", "network", "mcp"};
  // Casting 0 to 4 ties each name to the numeric position of its enumerator; reordering
  // ApprovalKind breaks this loop even if the names stay right.
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(approval_kind_name(static_cast<ApprovalKind>(k)), names[k]);
  }
}
