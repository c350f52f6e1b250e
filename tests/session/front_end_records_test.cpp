#include "session/front_end_records.hpp"

#include <gtest/gtest.h>

#include "json/node.hpp"

using namespace tarnix::session;
namespace json = tarnix::json;

namespace {

tarnix::Result<SendArgs> read_args(const std::string& text) {
  auto node = json::parse(text);
  if (!node) return std::unexpected(node.error());
  return read_send_args(*node);
}

}  // namespace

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
  empty_texts.project = empty_texts.display = empty_texts.prompt = empty_texts.model = "";
  empty_texts.mode = Mode::Ask;
  SendArgs attached = base;
  attached.attachments = {{AttachmentKind::Image, "a.jpg", "data:image/jpeg;base64,AA=="},
                          {AttachmentKind::Text, "notes.txt", ""}};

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
  const std::string head = R"({"project":"/p","display":"d","model":"m","mode":"ask")";
  struct Case {
    std::string text;
    std::string error;
  };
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
    EXPECT_EQ(args.error().message, c.error) << c.text;
  }
}
