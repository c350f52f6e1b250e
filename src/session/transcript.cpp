#include "session/transcript.hpp"

#include <array>

#include "base/overloaded.hpp"
#include "json/record.hpp"

namespace tarnix::session {
namespace {

constexpr std::array<std::string_view, 5> kPreviewTypes = {"none", "diff", "command", "url",
                                                           "json"};
constexpr std::array<std::string_view, 4> kItemTypes = {"user", "assistant", "tool", "notice"};

// Reads the required member `key` with `read`, storing it in `out`.
template <class T, class Reader>
Result<void> take(const json::Fields& f, std::string_view key, T& out, Reader read) {
  auto node = f.required(key);
  if (!node) return fail(node.error());
  auto value = read(**node);
  if (!value) return fail(value.error());
  out = std::move(*value);
  return {};
}

Result<void> take_string(const json::Fields& f, std::string_view key, std::string& out) {
  return take(f, key, out, json::read_string);
}

// The variant index named by the object's "type" member.
Result<size_t> read_tag(const json::Fields& f, std::span<const std::string_view> names) {
  auto type = f.required("type");
  if (!type) return fail(type.error());
  return json::read_variant(**type, names);
}

}  // namespace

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
  auto fields = json::Fields::of(node, "internally tagged enum Preview");
  if (!fields) return fail(fields.error());
  const json::Fields& f = *fields;
  auto type = read_tag(f, kPreviewTypes);
  if (!type) return fail(type.error());
  Result<void> r;
  switch (*type) {
    case 0:
      return preview::None{};
    case 1: {
      preview::Diff d;
      if (!(r = take_string(f, "path", d.path))) break;
      if (!(r = take_string(f, "diff", d.diff))) break;
      if (!(r = take(f, "added", d.added, json::read_u64))) break;
      if (!(r = take(f, "removed", d.removed, json::read_u64))) break;
      if (!(r = take(f, "created", d.created, json::read_bool))) break;
      return d;
    }
    case 2: {
      preview::Command c;
      if (!(r = take_string(f, "command", c.command))) break;
      return c;
    }
    case 3: {
      preview::Url u;
      if (!(r = take_string(f, "url", u.url))) break;
      return u;
    }
    default: {
      preview::Json j;
      if (!(r = take_string(f, "text", j.text))) break;
      return j;
    }
  }
  return fail(r.error());
}

Result<Item> read_item(const json::Node& node) {
  auto fields = json::Fields::of(node, "internally tagged enum Item");
  if (!fields) return fail(fields.error());
  const json::Fields& f = *fields;
  auto type = read_tag(f, kItemTypes);
  if (!type) return fail(type.error());
  Result<void> r;
  switch (*type) {
    case 0: {
      item::User u;
      if (!(r = take_string(f, "text", u.text))) break;
      auto attachments = f.optional("attachments");
      if (!attachments) return fail(attachments.error());
      if (*attachments) {
        auto list = json::read_string_array(**attachments);
        if (!list) return fail(list.error());
        u.attachments = std::move(*list);
      }
      return u;
    }
    case 1: {
      item::Assistant a;
      if (!(r = take_string(f, "text", a.text))) break;
      return a;
    }
    case 2: {
      item::Tool t;
      if (!(r = take_string(f, "id", t.id))) break;
      if (!(r = take_string(f, "name", t.name))) break;
      if (!(r = take_string(f, "title", t.title))) break;
      if (!(r = take(f, "ok", t.ok, json::read_bool))) break;
      if (!(r = take_string(f, "output", t.output))) break;
      if (!(r = take(f, "preview", t.preview, [](const json::Node& n) { return read_preview(n); })))
        break;
      return t;
    }
    default: {
      item::Notice n;
      if (!(r = take_string(f, "code", n.code))) break;
      if (!(r = take_string(f, "text", n.text))) break;
      return n;
    }
  }
  return fail(r.error());
}

Result<Item> read_item(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return fail(node.error());
  return read_item(*node);
}

}  // namespace tarnix::session
