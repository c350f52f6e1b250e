/*
 * Turns a script's JSON into the replies, rules and sequences that the service plays back.
 * read_script lays the script's keys over the defaults, and read_rule and read_sequence pass each
 * reply to read_reply. A shorthand chat answer is first expanded into the same event objects a
 * script could list itself, so read_event alone frames the bytes of a stream. Each reader receives
 * its place in the script as `where` and extends it with a key or index for the level below. The
 * first fault throws, so a half-read script is never returned.
 */
#include "support/fake_model_service_script.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/fake_model_service.hpp"

namespace tarnix::testing::fake {

void bad(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where.empty() ? what : where + ": " + what);
}

// The library's default error handler throws its own exception type on invalid UTF-8; replacing
// the bad bytes keeps dump from failing on them.
std::string dump(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Makes a misspelled key an error instead of a setting that is silently ignored. obj must already
// be known to be an object, because items() on an array would offer the indices as keys.
void only_keys(const json& obj, const std::string& where, std::initializer_list<const char*> keys) {
  for (const auto& [key, value] : obj.items()) {
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
      bad(where, "unknown key \"" + key + "\"");
    }
  }
}

std::string need_string(const json& v, const std::string& where) {
  if (!v.is_string()) bad(where, "must be a string");
  return v.get<std::string>();
}

uint64_t need_uint(const json& v, const std::string& where) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Parsed text holds 5 as unsigned, but a json built in C++ from an int holds it as signed, so
  // that form is accepted too. A float such as 2.0 fails.
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  bad(where, "must be a non-negative integer");
}

bool need_true(const json& v, const std::string& where) {
  // Compares the type as well as the value: false, 1 and "true" are all errors, so "stall": false
  // is refused rather than read as no stall.
  if (v != json(true)) bad(where, "must be true");
  return true;
}

std::vector<std::string> need_strings(const json& v, const std::string& where) {
  if (!v.is_array()) bad(where, "must be an array of strings");
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) {
    out.push_back(need_string(v[i], where + "[" + std::to_string(i) + "]"));
  }
  return out;
}

// Cuts text into pieces of at most n characters (n == 0: one piece).
std::vector<std::string> pieces(const std::string& s, uint64_t n) {
  std::vector<std::string> out;
  // Empty text gives no pieces at all, so callers that need at least one must supply it
  // themselves.
  if (s.empty()) return out;
  if (n == 0) return {s};
  std::string cur;
  uint64_t chars = 0;
  for (char c : s) {
    // A UTF-8 continuation byte has the form 10xxxxxx; other bytes start a character. Cutting just
    // before a starting byte keeps characters whole: with n = 2, "héllo" gives "hé", "ll" and "o",
    // though "hé" takes three bytes.
    bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (lead && chars == n) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it must be cleared before it is filled
      // again.
      cur.clear();
      chars = 0;
    }
    if (lead) ++chars;
    cur += c;
  }
  out.push_back(std::move(cur));
  return out;
}

// Turns the script's flat fragment into the nested form of a stream chunk:
// {"index":0,"name":"f","arguments":"{}"} becomes
// {"index":0,"function":{"name":"f","arguments":"{}"}}. "function" is left out when neither name
// nor arguments is given.
json read_fragment(const json& f, const std::string& where) {
  if (!f.is_object()) bad(where, "a tool-call fragment must be an object");
  json out = json::object();
  json function = json::object();
  for (const auto& [key, value] : f.items()) {
    std::string at = where + "." + key;
    if (key == "index") {
      need_uint(value, at);
      out[key] = value;
    } else if (key == "id") {
      need_string(value, at);
      out[key] = value;
    } else if (key == "name") {
      function["name"] = need_string(value, at);
    } else if (key == "arguments") {
      // An object stays an object in the chunk here, whereas the shorthand's tool_calls turn it
      // into text first.
      if (!value.is_string() && !value.is_object()) bad(at, "must be a string or an object");
      function["arguments"] = value;
    } else {
      // Other keys pass through unchecked; the "type" that expand_shorthand adds takes this way.
      out[key] = value;
    }
  }
  if (!function.empty()) out["function"] = function;
  return out;
}

std::vector<size_t> read_splits(const json& v, size_t size, const std::string& where) {
  if (!v.is_array()) bad(where, "must be an array of byte offsets");
  // The set sorts the offsets and drops duplicates. Offsets 0 and size are accepted but left out,
  // since they would cut off an empty piece: for size 10, [7, 0, 3, 7, 10] gives 3 and 7, while 11
  // is an error.
  std::set<size_t> at;
  for (size_t i = 0; i < v.size(); ++i) {
    uint64_t n = need_uint(v[i], where + "[" + std::to_string(i) + "]");
    if (n > size) bad(where, "offset " + std::to_string(n) + " is past the event's end");
    if (n > 0 && n < size) at.insert(static_cast<size_t>(n));
  }
  return {at.begin(), at.end()};
}

// Compiles one event into one step. Pause and cut events return early with no bytes; otherwise the
// event is either one of the four standalone kinds or a chunk assembled from the remaining keys.
Step read_event(const json& e, const std::string& eol, const std::string& where) {
  if (!e.is_object() || e.empty()) bad(where, "an event must be a non-empty object");
  Step step;
  // The second line end makes the blank line that closes a server-sent event. With "\n", the
  // payload [DONE] becomes 14 bytes: 6 for "data: ", 6 for the payload and 2 line ends.
  auto framed = [&](const std::string& payload) { return "data: " + payload + eol + eol; };
  if (e.contains("stall") || e.contains("stall_ms") || e.contains("cut")) {
    if (e.size() != 1) bad(where, "stall, stall_ms and cut stand alone");
    step.kind = Step::Kind::Pause;
    if (e.contains("stall")) {
      // pause stays empty, which means a wait without a time limit; stall_ms sets it, even when
      // the value is 0.
      need_true(e["stall"], where + ".stall");
    } else if (e.contains("stall_ms")) {
      step.pause = Ms(need_uint(e["stall_ms"], where + ".stall_ms"));
    } else {
      need_true(e["cut"], where + ".cut");
      step.kind = Step::Kind::Cut;
    }
    return step;
  }
  const char* single[] = {"raw", "data", "done", "error"};
  int singles = 0;
  for (const char* k : single) singles += e.contains(k) ? 1 : 0;
  // Raw with split_at has two keys and passes. Raw with text also has two, but without split_at
  // just one is allowed, so it fails.
  if (singles > 1 || (singles == 1 && e.size() != (e.contains("split_at") ? 2u : 1u))) {
    bad(where, "raw, data, done and error each stand alone (split_at aside)");
  }
  if (e.contains("raw")) {
    // Raw bytes get no "data: " prefix and no line ends, so the script must write whatever framing
    // it wants.
    step.bytes = need_string(e["raw"], where + ".raw");
  } else if (e.contains("data")) {
    const json& d = e["data"];
    // A string is sent as it stands, so the payload need not be valid JSON; other values are
    // dumped.
    step.bytes = framed(d.is_string() ? d.get<std::string>() : dump(d));
  } else if (e.contains("done")) {
    need_true(e["done"], where + ".done");
    step.bytes = framed("[DONE]");
  } else if (e.contains("error")) {
    step.bytes = framed(dump(json{{"error", e["error"]}}));
  } else {
    only_keys(e, where,
              {"text", "reasoning", "tool_call", "tool_calls", "finish_reason", "model", "usage",
               "charge", "split_at"});
    // delta goes inside choice, and choice inside top: {"text":"Hi","finish_reason":"stop"}
    // becomes {"choices":[{"delta":{"content":"Hi"},"finish_reason":"stop","index":0}]}.
    json delta = json::object();
    json choice = json::object();
    json top = json::object();
    if (e.contains("text")) delta["content"] = need_string(e["text"], where + ".text");
    if (e.contains("reasoning")) {
      delta["reasoning_content"] = need_string(e["reasoning"], where + ".reasoning");
    }
    if (e.contains("tool_call") && e.contains("tool_calls")) {
      bad(where, "give tool_call or tool_calls, not both");
    }
    if (e.contains("tool_call")) {
      delta["tool_calls"] = json::array({read_fragment(e["tool_call"], where + ".tool_call")});
    }
    if (e.contains("tool_calls")) {
      const json& list = e["tool_calls"];
      if (!list.is_array()) bad(where + ".tool_calls", "must be an array");
      delta["tool_calls"] = json::array();
      for (size_t i = 0; i < list.size(); ++i) {
        delta["tool_calls"].push_back(
            read_fragment(list[i], where + ".tool_calls[" + std::to_string(i) + "]"));
      }
    }
    if (e.contains("finish_reason")) {
      choice["finish_reason"] = need_string(e["finish_reason"], where + ".finish_reason");
    }
    if (e.contains("model")) top["model"] = need_string(e["model"], where + ".model");
    if (e.contains("usage")) {
      const json& u = e["usage"];
      if (u.is_array()) {
        if (u.size() != 2) bad(where + ".usage", "must be [prompt, completion] or an object");
        // [12, 5] becomes {"prompt_tokens":12,"completion_tokens":5}. The object form below is
        // copied unchecked, so a script can send other fields or odd values.
        top["usage"] = {{"prompt_tokens", need_uint(u[0], where + ".usage[0]")},
                        {"completion_tokens", need_uint(u[1], where + ".usage[1]")}};
      } else if (u.is_object()) {
        top["usage"] = u;
      } else {
        bad(where + ".usage", "must be [prompt, completion] or an object");
      }
    }
    if (e.contains("charge")) {
      const json& c = e["charge"];
      if (!c.is_string() && !c.is_number()) bad(where + ".charge", "must be a string or a number");
      // The value keeps its JSON type, so a charge written as a string is sent as a string.
      top["tarnix"] = {{"charge_usd", c}};
    }
    // An event with just model, usage or charge has no "choices" key, while a lone finish_reason
    // still sends an empty delta.
    if (!delta.empty() || !choice.empty()) {
      choice["index"] = 0;
      choice["delta"] = delta;
      top["choices"] = json::array({choice});
    }
    // Reached when split_at is the event's sole key.
    if (top.empty()) bad(where, "the event writes nothing");
    step.bytes = framed(dump(top));
  }
  if (e.contains("split_at")) {
    // Must come after the bytes are built: offsets count from the start of the framed event,
    // "data: " included, and are checked against its length.
    step.split_at = read_splits(e["split_at"], step.bytes.size(), where + ".split_at");
  }
  return step;
}

// The shorthand answer: reasoning, text, tool calls, a closing event and [DONE].
json expand_shorthand(const json& r, const std::string& where) {
  // Without piece_chars each text stays whole. With 2, the text "Hello" gives "He", "ll" and "o",
  // then the closing event and the done event: five events in all.
  uint64_t n = r.contains("piece_chars") ? need_uint(r["piece_chars"], where + ".piece_chars") : 0;
  json events = json::array();
  if (r.contains("reasoning")) {
    for (auto& p : pieces(need_string(r["reasoning"], where + ".reasoning"), n)) {
      events.push_back({{"reasoning", p}});
    }
  }
  if (r.contains("text")) {
    for (auto& p : pieces(need_string(r["text"], where + ".text"), n)) {
      events.push_back({{"text", p}});
    }
  }
  bool has_calls = false;
  if (r.contains("tool_calls")) {
    const json& calls = r["tool_calls"];
    if (!calls.is_array()) bad(where + ".tool_calls", "must be an array");
    for (size_t i = 0; i < calls.size(); ++i) {
      std::string at = where + ".tool_calls[" + std::to_string(i) + "]";
      const json& c = calls[i];
      if (!c.is_object()) bad(at, "must be an object");
      only_keys(c, at, {"id", "name", "arguments"});
      if (!c.contains("name")) bad(at, "needs a name");
      // Default ids count from 1 while the index counts from 0, so the first call is call_1. The
      // count restarts in each reply, so two replies with default ids both use call_1.
      std::string id =
          c.contains("id") ? need_string(c["id"], at + ".id") : "call_" + std::to_string(i + 1);
      std::string args = "{}";
      if (c.contains("arguments")) {
        const json& a = c["arguments"];
        if (!a.is_string() && !a.is_object())
          bad(at + ".arguments", "must be a string or an object");
        // Arguments travel as text, so an object is dumped here and can then be cut at any
        // character, even inside a JSON token.
        args = a.is_string() ? a.get<std::string>() : dump(a);
      }
      auto parts = pieces(args, n);
      // The first fragment carries the id, type and name; later ones repeat just the index, which
      // ties them to their call. With piece_chars 4, the arguments {"a":1} go out as {"a" and then
      // :1}.
      json first = {{"index", i},
                    {"id", id},
                    {"type", "function"},
                    {"name", need_string(c["name"], at + ".name")},
                    {"arguments", parts.empty() ? "" : parts[0]}};
      events.push_back({{"tool_call", first}});
      for (size_t k = 1; k < parts.size(); ++k) {
        events.push_back({{"tool_call", {{"index", i}, {"arguments", parts[k]}}}});
      }
      has_calls = true;
    }
  }
  json last = json::object();
  std::string finish = has_calls ? "tool_calls" : "stop";
  if (r.contains("finish_reason"))
    finish = need_string(r["finish_reason"], where + ".finish_reason");
  // An explicit empty finish_reason leaves the key out of the closing event.
  if (!finish.empty()) last["finish_reason"] = finish;
  // Copied without checks because read_event checks them later. A fault is therefore reported at
  // the expanded event, such as chat[0].reply.events[4].usage, not at the key the script wrote.
  for (const char* k : {"usage", "charge", "model"}) {
    if (r.contains(k)) last[k] = r[k];
  }
  // read_event refuses an empty event, so none is added when there is nothing to close with.
  if (!last.empty()) events.push_back(last);
  bool done = true;
  if (r.contains("done")) {
    if (!r["done"].is_boolean()) bad(where + ".done", "must be true or false");
    done = r["done"].get<bool>();
  }
  // "done": false ends the stream without [DONE].
  if (done) events.push_back({{"done", true}});
  return events;
}

// The list form keeps the written order and allows a name to repeat, which a JSON object cannot
// express.
void read_headers(const json& h, const std::string& where, Reply& reply) {
  if (h.is_object()) {
    for (const auto& [key, value] : h.items()) {
      reply.headers.emplace_back(key, need_string(value, where + "." + key));
    }
  } else if (h.is_array()) {
    for (size_t i = 0; i < h.size(); ++i) {
      std::string at = where + "[" + std::to_string(i) + "]";
      if (!h[i].is_array() || h[i].size() != 2) bad(at, "must be [name, value]");
      reply.headers.emplace_back(need_string(h[i][0], at), need_string(h[i][1], at));
    }
  } else {
    bad(where, "must be an object or a list of [name, value]");
  }
}

// One of these keys is enough to make a reply a stream: {"done": true} alone yields a "stop" event
// and [DONE]. A key added here must also join the shorthand list in read_reply, or it is refused
// as unknown.
const std::initializer_list<const char*> kShorthandKeys = {
    "text",   "reasoning", "tool_calls",  "finish_reason", "usage",
    "charge", "model",     "piece_chars", "done"};

// Whether a reply answers a chat request, and so may be a stream.
enum class ForChat : bool { No, Yes };

// Compiles one reply. The keys present decide between a plain and a streamed reply, and that
// choice decides which other keys are allowed.
ReplyPtr read_reply(const json& v, const std::string& where, ForChat for_chat) {
  auto reply = std::make_shared<Reply>();
  // A bare number is a status with no headers or body, so 503 stands for {"status": 503}.
  if (v.is_number_integer()) {
    uint64_t s = need_uint(v, where);
    if (s < 100 || s > 599) bad(where, "status must be 100..599");
    reply->status = static_cast<int>(s);
    return reply;
  }
  if (!v.is_object()) bad(where, "a reply must be an object or a status number");
  bool shorthand = std::any_of(kShorthandKeys.begin(), kShorthandKeys.end(),
                               [&](const char* k) { return v.contains(k); });
  reply->stream = shorthand || v.contains("events");
  if (reply->stream && for_chat == ForChat::No) bad(where, "only chat replies can be streams");
  if (shorthand && v.contains("events")) bad(where, "give events or the shorthand keys, not both");
  // Separate lists keep the two kinds apart: "body" is an error in a stream, and "eol" or
  // "write_bytes" in a plain reply.
  if (!reply->stream) {
    only_keys(v, where, {"status", "headers", "body", "content_type", "stall", "stall_ms"});
  } else if (shorthand) {
    only_keys(v, where,
              {"text", "reasoning", "tool_calls", "finish_reason", "usage", "charge", "model",
               "piece_chars", "done", "status", "headers", "content_type", "eol", "write_bytes",
               "write_gap_ms", "stall", "stall_ms"});
  } else {
    only_keys(v, where,
              {"events", "status", "headers", "content_type", "eol", "write_bytes", "write_gap_ms",
               "stall", "stall_ms"});
  }
  if (v.contains("status")) {
    uint64_t s = need_uint(v["status"], where + ".status");
    if (s < 100 || s > 599) bad(where + ".status", "must be 100..599");
    reply->status = static_cast<int>(s);
  }
  if (v.contains("headers")) read_headers(v["headers"], where + ".headers", *reply);
  if (v.contains("stall")) reply->hold = need_true(v["stall"], where + ".stall");
  // When stall is given too, stall_ms still sets the length; stall alone leaves hold_for empty.
  if (v.contains("stall_ms")) {
    reply->hold = true;
    reply->hold_for = Ms(need_uint(v["stall_ms"], where + ".stall_ms"));
  }
  if (v.contains("content_type")) {
    reply->content_type = need_string(v["content_type"], where + ".content_type");
  }
  if (!reply->stream) {
    if (v.contains("body")) {
      const json& b = v["body"];
      reply->body = b.is_string() ? b.get<std::string>() : dump(b);
      // An explicit content_type wins. Without a body no default is chosen, and the type stays
      // empty.
      if (reply->content_type.empty()) {
        reply->content_type = b.is_string() ? "text/plain; charset=utf-8" : "application/json";
      }
    }
    return reply;
  }
  if (reply->content_type.empty()) reply->content_type = "text/event-stream";
  // Must be settled before the events are read, because read_event writes it into the framed
  // bytes.
  std::string eol = "\n";
  if (v.contains("eol")) {
    eol = need_string(v["eol"], where + ".eol");
    if (eol != "\n" && eol != "\r\n") bad(where + ".eol", "must be \"\\n\" or \"\\r\\n\"");
  }
  if (v.contains("write_bytes")) {
    reply->write_bytes = need_uint(v["write_bytes"], where + ".write_bytes");
  }
  if (v.contains("write_gap_ms")) {
    reply->write_gap = Ms(need_uint(v["write_gap_ms"], where + ".write_gap_ms"));
  }
  // Both forms run through the same loop below. An empty events list is accepted and gives a
  // stream with no steps.
  json events = shorthand ? expand_shorthand(v, where) : v["events"];
  if (!events.is_array()) bad(where + ".events", "must be an array");
  for (size_t i = 0; i < events.size(); ++i) {
    reply->steps.push_back(
        read_event(events[i], eol, where + ".events[" + std::to_string(i) + "]"));
  }
  return reply;
}

Match read_match(const json& m, const std::string& where) {
  if (!m.is_object()) bad(where, "must be an object");
  only_keys(m, where,
            {"last_role", "last_content", "tool_call_id", "system", "tools", "without_tools",
             "model", "max_tokens"});
  Match out;
  // An absent key leaves its field unset, which drops the condition; an empty string is still a
  // condition.
  auto str = [&](const char* key, std::optional<std::string>& into) {
    if (m.contains(key)) into = need_string(m[key], where + "." + key);
  };
  str("last_role", out.last_role);
  str("last_content", out.last_content);
  str("tool_call_id", out.tool_call_id);
  str("system", out.system);
  str("model", out.model);
  if (m.contains("tools")) out.tools = need_strings(m["tools"], where + ".tools");
  if (m.contains("without_tools")) {
    out.without_tools = need_strings(m["without_tools"], where + ".without_tools");
  }
  if (m.contains("max_tokens")) out.max_tokens = need_uint(m["max_tokens"], where + ".max_tokens");
  return out;
}

// The defaults are written in the script's own form, so they pass the same checks as a script's
// keys. They hold no "chat", so a script without it has no rules.
json default_script() {
  return json::parse(R"({
    "models": {"body": {"data": []}},
    "usage": {"body": {"wallet": {"available_usd": 0, "reserved_usd": 0},
                       "charged_usd": 0, "requests": 0, "by_model": []}},
    "connect_start": {"body": {"device_code": "fake-device-code", "user_code": "FAKE-CODE",
                               "url": "{{base_url}}/approve", "interval": 1, "expires_in": 600}},
    "connect_poll": [{"body": {"status": "approved", "key": "sk-fake-key",
                               "user": {"name": "Test User", "email": "test@example.com"},
                               "organization": "Test Org"}}]
  })");
}

}  // namespace

Rule read_rule(const json& r, const std::string& where) {
  if (!r.is_object()) bad(where, "a rule must be an object");
  only_keys(r, where, {"match", "times", "reply"});
  if (!r.contains("reply")) bad(where, "a rule needs a reply");
  Rule rule;
  if (r.contains("match")) rule.match = read_match(r["match"], where + ".match");
  // Without times the count stays unset, which is different from zero; a written 0 is refused.
  if (r.contains("times")) {
    rule.times_left = need_uint(r["times"], where + ".times");
    if (*rule.times_left == 0) bad(where + ".times", "must be at least 1");
  }
  rule.reply = read_reply(r["reply"], where + ".reply", ForChat::Yes);
  return rule;
}

Sequence read_sequence(const json& v, const std::string& where, StatusShorthand shorthand) {
  Sequence seq;
  auto one = [&](const json& r, const std::string& at) {
    // "pending" becomes {"body":{"status":"pending"}}. Without the shorthand, a string reaches
    // read_reply and is refused there.
    if (shorthand == StatusShorthand::Yes && r.is_string()) {
      return read_reply(json{{"body", {{"status", r}}}}, at, ForChat::No);
    }
    return read_reply(r, at, ForChat::No);
  };
  if (v.is_array()) {
    // Sequence::take computes replies.size() - 1, which would wrap around on an empty list. With
    // two replies it gives the first, then the second each time after.
    if (v.empty()) bad(where, "needs at least one reply");
    for (size_t i = 0; i < v.size(); ++i) {
      seq.replies.push_back(one(v[i], where + "[" + std::to_string(i) + "]"));
    }
  } else {
    seq.replies.push_back(one(v, where));
  }
  return seq;
}

Script read_script(const json& script) {
  if (!script.is_object()) bad("", "the script must be a JSON object");
  only_keys(script, "script", {"chat", "models", "usage", "connect_start", "connect_poll"});
  json merged = default_script();
  // Replaces whole top-level values and does not merge inside them: a script that sets "usage"
  // must give its complete reply, as none of the default body remains.
  for (const auto& [key, value] : script.items()) merged[key] = value;
  Script s;
  if (merged.contains("chat")) {
    const json& chat = merged["chat"];
    if (!chat.is_array()) bad("chat", "must be an array of rules");
    for (size_t i = 0; i < chat.size(); ++i) {
      s.rules.push_back(read_rule(chat[i], "chat[" + std::to_string(i) + "]"));
    }
  }
  s.models = read_sequence(merged["models"], "models", StatusShorthand::No);
  s.usage = read_sequence(merged["usage"], "usage", StatusShorthand::No);
  s.connect_start = read_sequence(merged["connect_start"], "connect_start", StatusShorthand::No);
  s.connect_poll = read_sequence(merged["connect_poll"], "connect_poll", StatusShorthand::Yes);
  return s;
}

}  // namespace tarnix::testing::fake

namespace tarnix::testing {

nlohmann::json FakeModelService::read_script_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fake::bad(path.string(), "cannot read the script");
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, a syntax error or an empty file gives a discarded value, so the error can
  // name the path. Just the syntax is checked here; keys and types are left to read_script.
  auto v = nlohmann::json::parse(ss.str(), nullptr, false);
  if (v.is_discarded()) fake::bad(path.string(), "the script is not valid JSON");
  return v;
}

}  // namespace tarnix::testing
