/*
 * Serves scripted replies over loopback HTTP and records what arrives. A request handler first
 * calls arrive(), which numbers the request, picks its reply and logs it under one lock; serve()
 * then sends that reply whole or as a chunked stream played step by step. Worker threads, the
 * listening thread and the test's own calls share State through one mutex and one condition
 * variable, which signals both new requests and shutdown. The constructor returns only once the
 * server runs or its loop has ended, and the destructor wakes every pause before it joins.
 */
#include "support/fake_model_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "support/fake_model_service_script.hpp"

namespace tarnix::testing {
namespace {

using fake::dump;
using fake::json;
using fake::Ms;
using fake::ReplyPtr;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// `from` must not be empty. The search goes on after the inserted text, so a replacement that
// contains `from` is not expanded again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Whether a request is a chat request, answered by the script's rules.
enum class Chat : bool { No, Yes };

uint64_t unix_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

// Handlers capture this object by reference, so it must stay at one address and outlive the
// server's threads.
struct FakeModelService::State {
  httplib::Server server;
  // Set before the listening thread starts and not changed after, so it is read without the lock.
  std::string base_url;

  // Guards `stopping`, `listen_ended`, `script`, `log` and, once serving, the writes to
  // `log_file`.
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // stop, new requests
  bool stopping = false;
  bool listen_ended = false;
  fake::Script script;
  std::vector<RecordedRequest> log;
  std::ofstream log_file;

  // Logs the request; for chat, also picks the rule (in the same step, so
  // that arrival order is the order in which rules are used up).
  std::pair<uint64_t, ReplyPtr> arrive(const httplib::Request& req, fake::Sequence* fixed,
                                       Chat chat) {
    RecordedRequest rec;
    rec.time_ms = unix_ms();
    rec.method = req.method;
    rec.path = req.path;
    // httplib's `path` comes without the query, so it is cut from the raw target: "/v1/usage?a=1"
    // gives "a=1".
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
    // Parsed before the lock is taken, so a long body does not hold up others. Bad JSON gives a
    // discarded value instead of an exception, and the rules still see it.
    json body = chat == Chat::Yes ? json::parse(req.body, nullptr, false) : json();

    std::lock_guard lock(mu);
    // Entries are never removed, so the request with number n stays at log[n - 1]; mark_closed()
    // relies on this.
    rec.seq = log.size() + 1;
    ReplyPtr reply;
    // `fixed` points into `script`, which the setters may replace, so it is used only under the
    // lock.
    if (fixed != nullptr) reply = fixed->take();
    if (chat == Chat::Yes) {
      for (size_t i = 0; i < script.rules.size(); ++i) {
        fake::Rule& r = script.rules[i];
        // No `times_left` means unlimited use. With 2, the first match leaves 1, the second leaves
        // 0, and a third request falls through to the later rules.
        if ((r.times_left && *r.times_left == 0) || !fake::matches(r.match, body)) continue;
        if (r.times_left) --*r.times_left;
        rec.rule = static_cast<int>(i);
        reply = r.reply;
        break;
      }
    }
    // Must come before the move below, which empties `rec`.
    if (log_file.is_open()) write_line(rec);
    log.push_back(std::move(rec));
    cv.notify_all();
    // Built while the lock is still held, so the size is this request's own number.
    return {log.size(), reply};
  }

  // Call with `mu` held, which keeps the lines whole and in arrival order.
  void write_line(const RecordedRequest& rec) {
    json headers = json::object();
    for (const auto& [name, value] : rec.headers) {
      std::string v = value;
      // The API key never leaves memory.
      if (name == "authorization") {
        v = lower(value).starts_with("bearer ") ? "Bearer [redacted]" : "[redacted]";
      }
      // A JSON object holds one value per name, so repeated headers "a" and "b" are joined as "a,
      // b".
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
    // A discarded value has no JSON form, so the line would not parse with it.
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
    // New requests notify the same variable; the predicate sends such wake-ups back to waiting,
    // and a time limit is not restarted by them.
    std::unique_lock lock(mu);
    if (wait) {
      cv.wait_for(lock, *wait, [&] { return stopping; });
    } else {
      cv.wait(lock, [&] { return stopping; });
    }
    return !stopping;
  }

  // Takes `mu`, which is not recursive, so neither this nor pause() or mark_closed() may be called
  // with it held.
  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  std::string expand(std::string s) const {
    replace_all(s, "{{base_url}}", base_url);
    return s;
  }

  void serve(const ReplyPtr& reply, uint64_t seq, httplib::Response& res) {
    // With no `hold_for` the pause ends only when the service stops, so such a reply always ends
    // in the 503.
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
    // httplib runs the provider after serve() has returned, so the lambda keeps its own copies of
    // `reply` and `seq`.
    res.set_chunked_content_provider(reply->content_type,
                                     [this, reply, seq](size_t, httplib::DataSink& sink) {
                                       return write_stream(*reply, seq, sink);
                                     });
  }

  // Writes the whole stream in one go; false aborts the connection.
  bool write_stream(const fake::Reply& reply, uint64_t seq, httplib::DataSink& sink) {
    // Spans all steps, so the gap falls between any two writes, also across events, but not before
    // the first.
    bool first = true;
    for (const fake::Step& step : reply.steps) {
      // Returning without done() leaves out the terminating chunk, so the client sees a broken
      // stream.
      if (step.kind == fake::Step::Kind::Cut) return false;
      if (step.kind == fake::Step::Kind::Pause) {
        if (!pause(step.pause)) return false;
        continue;
      }
      // The full length closes the list of cuts. Ten bytes split at 4 with `write_bytes` 3 go out
      // as 3, 1, 3 and 3.
      std::vector<size_t> cuts = step.split_at;
      cuts.push_back(step.bytes.size());
      size_t from = 0;
      for (size_t to : cuts) {
        while (from < to) {
          size_t len = to - from;
          if (reply.write_bytes > 0) len = std::min(len, reply.write_bytes);
          if (!first && reply.write_gap.count() > 0 && !pause(reply.write_gap)) return false;
          // Without a write gap, nothing else here would notice a stop between two pieces.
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
  // A body that is just `null` gives the same result as one that is not JSON.
  auto v = nlohmann::json::parse(body, nullptr, false);
  return v.is_discarded() ? nlohmann::json() : v;
}

// Everything that throws here comes before the thread starts: a joinable std::thread destroyed
// during unwinding would end the program.
FakeModelService::FakeModelService(const nlohmann::json& script, Options options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.script = fake::read_script(script);

  if (!options.log_file.empty()) {
    s.log_file.open(options.log_file, std::ios::app | std::ios::binary);
    if (!s.log_file) {
      throw std::runtime_error("fake model service: cannot open the log " +
                               options.log_file.string());
    }
  }

  // The member is looked up on each request, so a sequence replaced by a setter takes effect from
  // the next one.
  auto fixed = [&s](fake::Sequence fake::Script::*seq) {
    return [&s, seq](const httplib::Request& req, httplib::Response& res) {
      auto [n, reply] = s.arrive(req, &(s.script.*seq), Chat::No);
      s.serve(reply, n, res);
    };
  };
  s.server.Post("/v1/chat/completions", [&s](const httplib::Request& req, httplib::Response& res) {
    auto [n, reply] = s.arrive(req, nullptr, Chat::Yes);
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
  s.server.Get("/v1/models", fixed(&fake::Script::models));
  s.server.Get("/v1/usage", fixed(&fake::Script::usage));
  s.server.Post("/api/v1/connect/start", fixed(&fake::Script::connect_start));
  s.server.Post("/api/v1/connect/poll", fixed(&fake::Script::connect_poll));
  auto unknown = [&s](const httplib::Request& req, httplib::Response& res) {
    s.arrive(req, nullptr, Chat::No);
    res.status = 404;
    res.set_content(dump({{"error", {{"code", "not_found"}, {"message", "No such endpoint."}}}}),
                    "application/json");
  };
  // httplib tries handlers in the order they were added, so these catch-alls must follow the real
  // endpoints.
  s.server.Get(".*", unknown);
  s.server.Post(".*", unknown);
  s.server.Put(".*", unknown);
  s.server.Patch(".*", unknown);
  s.server.Delete(".*", unknown);
  s.server.Options(".*", unknown);

  // Stalled streams hold a worker each, so keep plenty.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Keeps TCP from gathering small writes, which would blur the scripted pieces and gaps.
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
    // The loop may end before it is ever seen running; `listen_ended` then stops the wait. Nothing
    // signals the start, hence the 1 ms polling.
    std::unique_lock lock(s.mu);
    if (s.listen_ended) break;
    s.cv.wait_for(lock, Ms(1));
  }
}

FakeModelService::~FakeModelService() {
  {
    std::lock_guard lock(state_->mu);
    // Set under the lock, so a pause that has just tested the flag cannot miss the notification.
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server.stop();
  // The listening thread ends only after its workers do, so the stalled ones must have been woken
  // first.
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelService::base_url() const {
  return state_->base_url;
}

void FakeModelService::add_rule(const nlohmann::json& rule) {
  std::lock_guard lock(state_->mu);
  // The place name needs the current size, so the rule is read under the lock; with two rules
  // present it is "chat[2]". If reading throws, the rules stay as they were.
  state_->script.rules.push_back(
      fake::read_rule(rule, "chat[" + std::to_string(state_->script.rules.size()) + "]"));
}

void FakeModelService::set_models(const nlohmann::json& replies) {
  // Read before locking: a bad script throws with the old sequence still in place, and serving is
  // not held up meanwhile.
  auto seq = fake::read_sequence(replies, "models", fake::StatusShorthand::No);
  std::lock_guard lock(state_->mu);
  state_->script.models = std::move(seq);
}

void FakeModelService::set_usage(const nlohmann::json& replies) {
  auto seq = fake::read_sequence(replies, "usage", fake::StatusShorthand::No);
  std::lock_guard lock(state_->mu);
  state_->script.usage = std::move(seq);
}

void FakeModelService::set_connect_start(const nlohmann::json& replies) {
  auto seq = fake::read_sequence(replies, "connect_start", fake::StatusShorthand::No);
  std::lock_guard lock(state_->mu);
  state_->script.connect_start = std::move(seq);
}

void FakeModelService::set_connect_poll(const nlohmann::json& replies) {
  auto seq = fake::read_sequence(replies, "connect_poll", fake::StatusShorthand::Yes);
  std::lock_guard lock(state_->mu);
  state_->script.connect_poll = std::move(seq);
}

std::vector<RecordedRequest> FakeModelService::requests() const {
  std::lock_guard lock(state_->mu);
  // A snapshot: `client_closed` may still be set in the log later, so a test that waits for it
  // must ask again.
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
  // Counts the whole log since the start, 404s included: after 3 requests, waiting for 2 more
  // means passing 5.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

}  // namespace tarnix::testing
