#include "support/fake_model_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tarnix::testing {
namespace {

using json = nlohmann::json;
using Ms = std::chrono::milliseconds;

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where.empty() ? what : where + ": " + what);
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string dump(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Compiled script ---------------------------------------------------------

// One thing a stream does: write bytes (in pieces), pause, or cut the connection.
struct Step {
  enum class Kind { Write, Pause, Cut } kind = Kind::Write;
  std::string bytes;
  std::vector<size_t> split_at;
  std::optional<Ms> pause;  // Pause: nullopt waits until the service stops
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
  bool stream = false;
  std::vector<Step> steps;
  size_t write_bytes = 0;
  Ms write_gap{0};
  bool hold = false;  // wait before the status line
  std::optional<Ms> hold_for;
};
using ReplyPtr = std::shared_ptr<const Reply>;

struct Match {
  std::optional<std::string> last_role, last_content, tool_call_id, system, model;
  std::vector<std::string> tools, without_tools;
  std::optional<uint64_t> max_tokens;
};

struct Rule {
  Match match;
  std::optional<uint64_t> times_left;
  ReplyPtr reply;
};

struct Sequence {
  std::vector<ReplyPtr> replies;
  size_t next = 0;
  ReplyPtr take() {
    ReplyPtr r = replies[std::min(next, replies.size() - 1)];
    if (next < replies.size()) ++next;
    return r;
  }
};

// ---- Script reading ----------------------------------------------------------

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
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  bad(where, "must be a non-negative integer");
}

bool need_true(const json& v, const std::string& where) {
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
  if (s.empty()) return out;
  if (n == 0) return {s};
  std::string cur;
  uint64_t chars = 0;
  for (char c : s) {
    bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (lead && chars == n) {
      out.push_back(std::move(cur));
      cur.clear();
      chars = 0;
    }
    if (lead) ++chars;
    cur += c;
  }
  out.push_back(std::move(cur));
  return out;
}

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
      if (!value.is_string() && !value.is_object()) bad(at, "must be a string or an object");
      function["arguments"] = value;
    } else {
      out[key] = value;
    }
  }
  if (!function.empty()) out["function"] = function;
  return out;
}

std::vector<size_t> read_splits(const json& v, size_t size, const std::string& where) {
  if (!v.is_array()) bad(where, "must be an array of byte offsets");
  std::set<size_t> at;
  for (size_t i = 0; i < v.size(); ++i) {
    uint64_t n = need_uint(v[i], where + "[" + std::to_string(i) + "]");
    if (n > size) bad(where, "offset " + std::to_string(n) + " is past the event's end");
    if (n > 0 && n < size) at.insert(static_cast<size_t>(n));
  }
  return {at.begin(), at.end()};
}

Step read_event(const json& e, const std::string& eol, const std::string& where) {
  if (!e.is_object() || e.empty()) bad(where, "an event must be a non-empty object");
  Step step;
  auto framed = [&](const std::string& payload) { return "data: " + payload + eol + eol; };
  if (e.contains("stall") || e.contains("stall_ms") || e.contains("cut")) {
    if (e.size() != 1) bad(where, "stall, stall_ms and cut stand alone");
    step.kind = Step::Kind::Pause;
    if (e.contains("stall")) {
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
  if (singles > 1 || (singles == 1 && e.size() != (e.contains("split_at") ? 2u : 1u))) {
    bad(where, "raw, data, done and error each stand alone (split_at aside)");
  }
  if (e.contains("raw")) {
    step.bytes = need_string(e["raw"], where + ".raw");
  } else if (e.contains("data")) {
    const json& d = e["data"];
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
      top["tarnix"] = {{"charge_usd", c}};
    }
    if (!delta.empty() || !choice.empty()) {
      choice["index"] = 0;
      choice["delta"] = delta;
      top["choices"] = json::array({choice});
    }
    if (top.empty()) bad(where, "the event writes nothing");
    step.bytes = framed(dump(top));
  }
  if (e.contains("split_at")) {
    step.split_at = read_splits(e["split_at"], step.bytes.size(), where + ".split_at");
  }
  return step;
}

// The shorthand answer: reasoning, text, tool calls, a closing event and [DONE].
json expand_shorthand(const json& r, const std::string& where) {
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
      std::string id =
          c.contains("id") ? need_string(c["id"], at + ".id") : "call_" + std::to_string(i + 1);
      std::string args = "{}";
      if (c.contains("arguments")) {
        const json& a = c["arguments"];
        if (!a.is_string() && !a.is_object())
          bad(at + ".arguments", "must be a string or an object");
        args = a.is_string() ? a.get<std::string>() : dump(a);
      }
      auto parts = pieces(args, n);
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
  if (!finish.empty()) last["finish_reason"] = finish;
  for (const char* k : {"usage", "charge", "model"}) {
    if (r.contains(k)) last[k] = r[k];
  }
  if (!last.empty()) events.push_back(last);
  bool done = true;
  if (r.contains("done")) {
    if (!r["done"].is_boolean()) bad(where + ".done", "must be true or false");
    done = r["done"].get<bool>();
  }
  if (done) events.push_back({{"done", true}});
  return events;
}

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

const std::initializer_list<const char*> kShorthandKeys = {
    "text",   "reasoning", "tool_calls",  "finish_reason", "usage",
    "charge", "model",     "piece_chars", "done"};

ReplyPtr read_reply(const json& v, const std::string& where, bool chat) {
  auto reply = std::make_shared<Reply>();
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
  if (reply->stream && !chat) bad(where, "only chat replies can be streams");
  if (shorthand && v.contains("events")) bad(where, "give events or the shorthand keys, not both");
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
      if (reply->content_type.empty()) {
        reply->content_type = b.is_string() ? "text/plain; charset=utf-8" : "application/json";
      }
    }
    return reply;
  }
  if (reply->content_type.empty()) reply->content_type = "text/event-stream";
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

Rule read_rule(const json& r, const std::string& where) {
  if (!r.is_object()) bad(where, "a rule must be an object");
  only_keys(r, where, {"match", "times", "reply"});
  if (!r.contains("reply")) bad(where, "a rule needs a reply");
  Rule rule;
  if (r.contains("match")) rule.match = read_match(r["match"], where + ".match");
  if (r.contains("times")) {
    rule.times_left = need_uint(r["times"], where + ".times");
    if (*rule.times_left == 0) bad(where + ".times", "must be at least 1");
  }
  rule.reply = read_reply(r["reply"], where + ".reply", true);
  return rule;
}

Sequence read_sequence(const json& v, const std::string& where, bool poll) {
  Sequence seq;
  auto one = [&](const json& r, const std::string& at) {
    if (poll && r.is_string()) return read_reply(json{{"body", {{"status", r}}}}, at, false);
    return read_reply(r, at, false);
  };
  if (v.is_array()) {
    if (v.empty()) bad(where, "needs at least one reply");
    for (size_t i = 0; i < v.size(); ++i) {
      seq.replies.push_back(one(v[i], where + "[" + std::to_string(i) + "]"));
    }
  } else {
    seq.replies.push_back(one(v, where));
  }
  return seq;
}

// ---- Matching ----------------------------------------------------------------

std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const json& part : content) {
      if (part.is_object() && part.contains("text") && part["text"].is_string()) {
        out += part["text"].get<std::string>();
      }
    }
  }
  return out;
}

std::string string_at(const json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string())
    return obj[key].get<std::string>();
  return {};
}

bool matches(const Match& m, const json& body) {
  if (!body.is_object()) return false;
  static const json kEmpty = json::array();
  const json& messages =
      body.contains("messages") && body["messages"].is_array() ? body["messages"] : kEmpty;
  const json& tools = body.contains("tools") && body["tools"].is_array() ? body["tools"] : kEmpty;
  const json last = messages.empty() ? json::object() : messages.back();
  if (m.last_role && string_at(last, "role") != *m.last_role) return false;
  if (m.last_content) {
    if (!last.is_object() || !last.contains("content")) return false;
    if (text_of(last["content"]).find(*m.last_content) == std::string::npos) return false;
  }
  if (m.tool_call_id) {
    bool found = false;
    for (auto it = messages.rbegin(); it != messages.rend() && string_at(*it, "role") == "tool";
         ++it) {
      if (string_at(*it, "tool_call_id") == *m.tool_call_id) found = true;
    }
    if (!found) return false;
  }
  if (m.system) {
    auto sys = std::find_if(messages.begin(), messages.end(),
                            [](const json& msg) { return string_at(msg, "role") == "system"; });
    if (sys == messages.end() || !sys->contains("content") ||
        text_of((*sys)["content"]).find(*m.system) == std::string::npos) {
      return false;
    }
  }
  std::set<std::string> offered;
  for (const json& t : tools) {
    if (t.is_object() && t.contains("function")) offered.insert(string_at(t["function"], "name"));
  }
  for (const auto& name : m.tools) {
    if (!offered.contains(name)) return false;
  }
  for (const auto& name : m.without_tools) {
    if (offered.contains(name)) return false;
  }
  if (m.model && string_at(body, "model") != *m.model) return false;
  if (m.max_tokens) {
    if (!body.contains("max_tokens") || !body["max_tokens"].is_number_unsigned() ||
        body["max_tokens"].get<uint64_t>() != *m.max_tokens) {
      return false;
    }
  }
  return true;
}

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

uint64_t unix_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---- The service -------------------------------------------------------------

struct FakeModelService::State {
  httplib::Server server;
  std::string base_url;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // stop, new requests
  bool stopping = false;
  bool listen_ended = false;
  std::vector<Rule> rules;
  Sequence models, usage, connect_start, connect_poll;
  std::vector<RecordedRequest> log;
  std::ofstream log_file;

  // Logs the request; for chat, also picks the rule (in the same step, so
  // that arrival order is the order in which rules are used up).
  std::pair<uint64_t, ReplyPtr> arrive(const httplib::Request& req, Sequence* fixed, bool chat) {
    RecordedRequest rec;
    rec.time_ms = unix_ms();
    rec.method = req.method;
    rec.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      std::string n = lower(name);
      // httplib adds these itself; they were not sent.
      if (n == "remote_addr" || n == "remote_port" || n == "local_addr" || n == "local_port") {
        continue;
      }
      rec.headers.emplace_back(std::move(n), value);
    }
    rec.body = req.body;
    json body = chat ? json::parse(req.body, nullptr, false) : json();

    std::lock_guard lock(mu);
    rec.seq = log.size() + 1;
    ReplyPtr reply;
    if (fixed != nullptr) reply = fixed->take();
    if (chat) {
      for (size_t i = 0; i < rules.size(); ++i) {
        Rule& r = rules[i];
        if ((r.times_left && *r.times_left == 0) || !matches(r.match, body)) continue;
        if (r.times_left) --*r.times_left;
        rec.rule = static_cast<int>(i);
        reply = r.reply;
        break;
      }
    }
    if (log_file.is_open()) write_line(rec);
    log.push_back(std::move(rec));
    cv.notify_all();
    return {log.size(), reply};
  }

  void write_line(const RecordedRequest& rec) {
    json headers = json::object();
    for (const auto& [name, value] : rec.headers) {
      std::string v = value;
      // The API key never leaves memory.
      if (name == "authorization") {
        v = lower(value).starts_with("bearer ") ? "Bearer [redacted]" : "[redacted]";
      }
      if (headers.contains(name)) {
        headers[name] = headers[name].get<std::string>() + ", " + v;
      } else {
        headers[name] = v;
      }
    }
    json line = {{"seq", rec.seq},       {"time_ms", rec.time_ms},
                 {"method", rec.method}, {"path", rec.path},
                 {"query", rec.query},   {"headers", headers},
                 {"body", rec.body},     {"json", json::parse(rec.body, nullptr, false)},
                 {"rule", rec.rule}};
    if (line["json"].is_discarded()) line["json"] = nullptr;
    log_file << dump(line) << '\n';
    log_file.flush();
  }

  void mark_closed(uint64_t seq) {
    std::lock_guard lock(mu);
    if (seq >= 1 && seq <= log.size()) log[seq - 1].client_closed = true;
  }

  // Waits for `wait` (nullopt: until stopped); false when the service stops.
  bool pause(std::optional<Ms> wait) {
    std::unique_lock lock(mu);
    if (wait) {
      cv.wait_for(lock, *wait, [&] { return stopping; });
    } else {
      cv.wait(lock, [&] { return stopping; });
    }
    return !stopping;
  }

  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  std::string expand(std::string s) const {
    replace_all(s, "{{base_url}}", base_url);
    return s;
  }

  void serve(const ReplyPtr& reply, uint64_t seq, httplib::Response& res) {
    if (reply->hold && !pause(reply->hold_for)) {
      res.status = 503;
      return;
    }
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) res.headers.emplace(name, expand(value));
    if (!reply->stream) {
      if (!reply->content_type.empty()) res.set_content(expand(reply->body), reply->content_type);
      return;
    }
    res.set_chunked_content_provider(reply->content_type,
                                     [this, reply, seq](size_t, httplib::DataSink& sink) {
                                       return write_stream(*reply, seq, sink);
                                     });
  }

  // Writes the whole stream in one go; false aborts the connection.
  bool write_stream(const Reply& reply, uint64_t seq, httplib::DataSink& sink) {
    bool first = true;
    for (const Step& step : reply.steps) {
      if (step.kind == Step::Kind::Cut) return false;
      if (step.kind == Step::Kind::Pause) {
        if (!pause(step.pause)) return false;
        continue;
      }
      std::vector<size_t> cuts = step.split_at;
      cuts.push_back(step.bytes.size());
      size_t from = 0;
      for (size_t to : cuts) {
        while (from < to) {
          size_t len = to - from;
          if (reply.write_bytes > 0) len = std::min(len, reply.write_bytes);
          if (!first && reply.write_gap.count() > 0 && !pause(reply.write_gap)) return false;
          if (is_stopping()) return false;
          if (!sink.write(step.bytes.data() + from, len)) {
            mark_closed(seq);
            return false;
          }
          first = false;
          from += len;
        }
      }
    }
    sink.done();
    return true;
  }
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string want = lower(std::string(name));
  for (const auto& [n, v] : headers) {
    if (n == want) return v;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
  auto v = nlohmann::json::parse(body, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

FakeModelService::FakeModelService(const nlohmann::json& script, Options options)
    : state_(std::make_unique<State>()) {
  if (!script.is_object()) bad("", "the script must be a JSON object");
  only_keys(script, "script", {"chat", "models", "usage", "connect_start", "connect_poll"});
  json merged = default_script();
  for (const auto& [key, value] : script.items()) merged[key] = value;
  State& s = *state_;
  if (merged.contains("chat")) {
    const json& chat = merged["chat"];
    if (!chat.is_array()) bad("chat", "must be an array of rules");
    for (size_t i = 0; i < chat.size(); ++i) {
      s.rules.push_back(read_rule(chat[i], "chat[" + std::to_string(i) + "]"));
    }
  }
  s.models = read_sequence(merged["models"], "models", false);
  s.usage = read_sequence(merged["usage"], "usage", false);
  s.connect_start = read_sequence(merged["connect_start"], "connect_start", false);
  s.connect_poll = read_sequence(merged["connect_poll"], "connect_poll", true);

  if (!options.log_file.empty()) {
    s.log_file.open(options.log_file, std::ios::app | std::ios::binary);
    if (!s.log_file) {
      throw std::runtime_error("fake model service: cannot open the log " +
                               options.log_file.string());
    }
  }

  auto fixed = [&s](Sequence State::*seq) {
    return [&s, seq](const httplib::Request& req, httplib::Response& res) {
      auto [n, reply] = s.arrive(req, &(s.*seq), false);
      s.serve(reply, n, res);
    };
  };
  s.server.Post("/v1/chat/completions", [&s](const httplib::Request& req, httplib::Response& res) {
    auto [n, reply] = s.arrive(req, nullptr, true);
    if (!reply) {
      res.status = 500;
      res.set_content(dump({{"error",
                             {{"code", "fake_no_rule"},
                              {"message", "The fake model service has no rule for this request."},
                              {"retryable", false}}}}),
                      "application/json");
      return;
    }
    s.serve(reply, n, res);
  });
  s.server.Get("/v1/models", fixed(&State::models));
  s.server.Get("/v1/usage", fixed(&State::usage));
  s.server.Post("/api/v1/connect/start", fixed(&State::connect_start));
  s.server.Post("/api/v1/connect/poll", fixed(&State::connect_poll));
  auto unknown = [&s](const httplib::Request& req, httplib::Response& res) {
    s.arrive(req, nullptr, false);
    res.status = 404;
    res.set_content(dump({{"error", {{"code", "not_found"}, {"message", "No such endpoint."}}}}),
                    "application/json");
  };
  s.server.Get(".*", unknown);
  s.server.Post(".*", unknown);
  s.server.Put(".*", unknown);
  s.server.Patch(".*", unknown);
  s.server.Delete(".*", unknown);
  s.server.Options(".*", unknown);

  // Stalled streams hold a worker each, so keep plenty.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.server.set_tcp_nodelay(true);
  s.server.set_keep_alive_max_count(1);

  int port = -1;
  if (options.port == 0) {
    port = s.server.bind_to_any_port("127.0.0.1");
  } else if (s.server.bind_to_port("127.0.0.1", options.port)) {
    port = options.port;
  }
  if (port <= 0) {
    throw std::runtime_error("fake model service: cannot listen on 127.0.0.1:" +
                             std::to_string(options.port));
  }
  port_ = static_cast<uint16_t>(port);
  s.base_url = "http://127.0.0.1:" + std::to_string(port_);
  thread_ = std::thread([&s] {
    s.server.listen_after_bind();
    std::lock_guard lock(s.mu);
    s.listen_ended = true;
    s.cv.notify_all();
  });
  // stop() only works once the loop runs; wait for that before handing out the port.
  while (!s.server.is_running()) {
    std::unique_lock lock(s.mu);
    if (s.listen_ended) break;
    s.cv.wait_for(lock, Ms(1));
  }
}

FakeModelService::~FakeModelService() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server.stop();
  if (thread_.joinable()) thread_.join();
}

nlohmann::json FakeModelService::read_script_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad(path.string(), "cannot read the script");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str(), nullptr, false);
  if (v.is_discarded()) bad(path.string(), "the script is not valid JSON");
  return v;
}

std::string FakeModelService::base_url() const {
  return state_->base_url;
}

void FakeModelService::add_rule(const nlohmann::json& rule) {
  std::lock_guard lock(state_->mu);
  state_->rules.push_back(read_rule(rule, "chat[" + std::to_string(state_->rules.size()) + "]"));
}

void FakeModelService::set_models(const nlohmann::json& replies) {
  auto seq = read_sequence(replies, "models", false);
  std::lock_guard lock(state_->mu);
  state_->models = std::move(seq);
}

void FakeModelService::set_usage(const nlohmann::json& replies) {
  auto seq = read_sequence(replies, "usage", false);
  std::lock_guard lock(state_->mu);
  state_->usage = std::move(seq);
}

void FakeModelService::set_connect_start(const nlohmann::json& replies) {
  auto seq = read_sequence(replies, "connect_start", false);
  std::lock_guard lock(state_->mu);
  state_->connect_start = std::move(seq);
}

void FakeModelService::set_connect_poll(const nlohmann::json& replies) {
  auto seq = read_sequence(replies, "connect_poll", true);
  std::lock_guard lock(state_->mu);
  state_->connect_poll = std::move(seq);
}

std::vector<RecordedRequest> FakeModelService::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

std::vector<RecordedRequest> FakeModelService::requests(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeModelService::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

}  // namespace tarnix::testing
