/*
 * Converts transcript items and tool previews between their variants and JSON in three directions:
 * to ordered text, to an in-memory value and back from a parsed node. Each writer visits the
 * variant and puts a "type" tag beside that alternative's fields; the readers look the tag up
 * first and then read only the fields that belong to it. A tool item carries a preview, so in each
 * direction the item function calls its preview counterpart. A tag or key has to be spelled alike
 * in all three directions, or stored transcripts stop reading back.
 */
#include "session/transcript.hpp"

#include <array>

#include "base/overloaded.hpp"
#include "json/fields.hpp"

namespace tarnix::session {
namespace {

// The position of a name is the case number in read_preview's switch, so "command" at index 2
// leads to `case 2`. Reordering the names without the cases would read one kind of preview as
// another.
constexpr std::array<std::string_view, 5> kPreviewTypes = {"none", "diff", "command", "url",
                                                           "json"};
// Positions here match the cases of read_item in the same way: "tool" is index 2, and "notice" at
// index 3 falls to the default branch.
constexpr std::array<std::string_view, 4> kItemTypes = {"user", "assistant", "tool", "notice"};

}  // namespace

// The order of the calls is the order of the keys in the text. A diff comes out as
// {"type":"diff","path":"a.txt","diff":"...","added":2,"removed":1,"created":false}. The object is
// opened and closed outside the visit, so a new alternative only has to write its members.
void write_preview(json::Writer& w, const Preview& p) {
  w.begin_object();
  std::visit(Overloaded{
                 [&](const preview::None&) { w.key("type").string("none"); },
                 [&](const preview::Diff& d) {
                   w.key("type").string("diff");
                   w.key("path").string(d.path);
                   w.key("diff").string(d.diff);
                   w.key("added").u64(d.added);
                   w.key("removed").u64(d.removed);
                   w.key("created").boolean(d.created);
                 },
                 [&](const preview::Command& c) {
                   w.key("type").string("command");
                   w.key("command").string(c.command);
                 },
                 [&](const preview::Url& u) {
                   w.key("type").string("url");
                   w.key("url").string(u.url);
                 },
                 [&](const preview::Json& j) {
                   w.key("type").string("json");
                   w.key("text").string(j.text);
                 },
             },
             p);
  w.end_object();
}

void write_item(json::Writer& w, const Item& i) {
  w.begin_object();
  std::visit(Overloaded{
                 [&](const item::User& u) {
                   w.key("type").string("user");
                   w.key("text").string(u.text);
                   // Written even when there are no attachments, as an empty array.
                   w.key("attachments").begin_array();
                   for (const auto& a : u.attachments) w.string(a);
                   w.end_array();
                 },
                 [&](const item::Assistant& a) {
                   w.key("type").string("assistant");
                   w.key("text").string(a.text);
                 },
                 [&](const item::Tool& t) {
                   w.key("type").string("tool");
                   w.key("id").string(t.id);
                   w.key("name").string(t.name);
                   w.key("title").string(t.title);
                   w.key("ok").boolean(t.ok);
                   w.key("output").string(t.output);
                   // The key is left waiting for its value, which write_preview supplies as a
                   // whole nested object; nothing may be written between the two calls.
                   w.key("preview");
                   write_preview(w, t.preview);
                 },
                 [&](const item::Notice& n) {
                   w.key("type").string("notice");
                   w.key("code").string(n.code);
                   w.key("text").string(n.text);
                 },
             },
             i);
  w.end_object();
}

// The nested braces become a JSON object because each inner pair starts with a string; nlohmann
// would build an array if one element were not such a pair. The single pair of the "none" case
// needs its double braces for the same reason.
nlohmann::json preview_to_json(const Preview& p) {
  return std::visit(Overloaded{
                        [](const preview::None&) {
                          return nlohmann::json{{"type", "none"}};
                        },
                        [](const preview::Diff& d) {
                          return nlohmann::json{{"type", "diff"},       {"path", d.path},
                                                {"diff", d.diff},       {"added", d.added},
                                                {"removed", d.removed}, {"created", d.created}};
                        },
                        [](const preview::Command& c) {
                          return nlohmann::json{{"type", "command"}, {"command", c.command}};
                        },
                        [](const preview::Url& u) {
                          return nlohmann::json{{"type", "url"}, {"url", u.url}};
                        },
                        [](const preview::Json& j) {
                          return nlohmann::json{{"type", "json"}, {"text", j.text}};
                        },
                    },
                    p);
}

// Holds the same members as write_item, with the preview nested through preview_to_json, so a
// field added to one form belongs in the other and in read_item too.
nlohmann::json item_to_json(const Item& i) {
  return std::visit(
      Overloaded{
          [](const item::User& u) {
            return nlohmann::json{
                {"type", "user"}, {"text", u.text}, {"attachments", u.attachments}};
          },
          [](const item::Assistant& a) {
            return nlohmann::json{{"type", "assistant"}, {"text", a.text}};
          },
          [](const item::Tool& t) {
            return nlohmann::json{{"type", "tool"},
                                  {"id", t.id},
                                  {"name", t.name},
                                  {"title", t.title},
                                  {"ok", t.ok},
                                  {"output", t.output},
                                  {"preview", preview_to_json(t.preview)}};
          },
          [](const item::Notice& n) {
            return nlohmann::json{{"type", "notice"}, {"code", n.code}, {"text", n.text}};
          },
      },
      i);
}

Result<Preview> read_preview(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "internally tagged enum Preview"));
  // The tag is settled before any other member is read, because it decides which fields are
  // required. A failure here or in a field read returns at once, so no half-filled preview gets
  // out.
  switch (TRY(json::read_tag(f, "type", kPreviewTypes))) {
    case 0:
      return preview::None{};
    case 1: {
      preview::Diff d;
      TRY(json::read_fields(
          f, json::required_field("path", d.path), json::required_field("diff", d.diff),
          json::required_field("added", d.added), json::required_field("removed", d.removed),
          json::required_field("created", d.created)));
      return d;
    }
    case 2: {
      preview::Command c;
      TRY(json::read_fields(f, json::required_field("command", c.command)));
      return c;
    }
    case 3: {
      preview::Url u;
      TRY(json::read_fields(f, json::required_field("url", u.url)));
      return u;
    }
    // Takes index 4, "json". It also ends the switch for the compiler, so a sixth name in
    // kPreviewTypes without its own case would be read as a JSON text.
    default: {
      preview::Json j;
      TRY(json::read_fields(f, json::required_field("text", j.text)));
      return j;
    }
  }
}

Result<Item> read_item(const json::Node& node) {
  auto f = TRY(json::Fields::of(node, "internally tagged enum Item"));
  switch (TRY(json::read_tag(f, "type", kItemTypes))) {
    case 0: {
      item::User u;
      // The attachments are the one optional field among the items, so a user item without that
      // key is still read, although write_item puts it in.
      TRY(json::read_fields(f, json::required_field("text", u.text),
                            json::optional_field("attachments", u.attachments)));
      return u;
    }
    case 1: {
      item::Assistant a;
      TRY(json::read_fields(f, json::required_field("text", a.text)));
      return a;
    }
    case 2: {
      item::Tool t;
      // The preview is required and goes through read_preview, so a tool item with a bad preview
      // fails as a whole instead of losing only the preview.
      TRY(json::read_fields(
          f, json::required_field("id", t.id), json::required_field("name", t.name),
          json::required_field("title", t.title), json::required_field("ok", t.ok),
          json::required_field("output", t.output),
          json::required_field("preview", t.preview, read_preview)));
      return t;
    }
    default: {
      item::Notice n;
      TRY(json::read_fields(f, json::required_field("code", n.code),
                            json::required_field("text", n.text)));
      return n;
    }
  }
}

Result<Item> read_item(std::string_view text) {
  auto node = TRY(json::parse(text));
  // The parsed node selects the overload above, so text and node input follow the same rules.
  return read_item(node);
}

}  // namespace tarnix::session
