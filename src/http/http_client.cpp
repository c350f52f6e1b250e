#include "http/http_client.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "platform/shared_library.hpp"

namespace tarnix::http {
namespace {

constexpr const char* kClientUnavailable = "The HTTP client could not be set up.";
// Followed by the loader's reason when the library cannot be loaded, or by
// libcurl's when it refuses an option.
constexpr std::string_view kLibraryUnavailable = "The HTTP client could not be set up: ";

// The libcurl functions the client calls. The library is loaded on the first
// request, not at the program's start: it brings in dozens of others (TLS,
// name lookup, HTTP/2, ...) that a command making no request never needs.
#define TARNIX_CURL_FUNCTIONS(X)                   \
  X(global_init, curl_global_init)                 \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_reset, curl_easy_reset)                   \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_strerror, curl_easy_strerror)             \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_wakeup, curl_multi_wakeup)               \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)

struct Curl {
  platform::SharedLibrary library;
  TARNIX_CURL_FUNCTIONS(TARNIX_LIBRARY_FUNCTION)

  Result<void> bind() {
    TARNIX_CURL_FUNCTIONS(TARNIX_BIND_LIBRARY_FUNCTION)
    return {};
  }
};

Result<const Curl*> load_curl() {
  auto library = platform::SharedLibrary::open(std::string(kLibcurl));
  if (!library) return fail(std::string(kLibraryUnavailable) + library.error().message);
  auto table = std::make_unique<Curl>(Curl{.library = std::move(*library)});
  if (auto bound = table->bind(); !bound) {
    return fail(std::string(kLibraryUnavailable) + bound.error().message);
  }
  if (table->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(kClientUnavailable);
  // Never unloaded: a request may still run on another thread while the
  // process exits.
  return table.release();
}

// libcurl, loaded and set up on the first call of the process, or why it
// cannot be.
const Result<const Curl*>& libcurl() {
  static const Result<const Curl*> loaded = load_curl();
  return loaded;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ows(std::string_view s) {
  auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share with the loop.
struct Transfer {
  const Curl* curl = nullptr;
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpReply reply;
  bool headers_done = false;
  bool reader_stopped = false;
  char error[CURL_ERROR_SIZE] = {};
  std::optional<Clock::time_point> idle_deadline;

  void touch() {
    if (request->idle_timeout) idle_deadline = Clock::now() + *request->idle_timeout;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) reply's headers are dropped.
    t->reply.headers.clear();
    return line.size();
  }
  if (trim_ows(line).empty()) {
    long code = 0;
    t->curl->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->headers_done = true;
      t->reply.status = static_cast<uint16_t>(std::clamp(code, 0L, 65535L));
      if (t->request->on_head && !t->request->on_head(t->reply)) {
        t->reader_stopped = true;
        return 0;  // ends the transfer before the body
      }
      if (t->reply.success()) t->touch();
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->reply.headers.emplace_back(lower(trim_ows(line.substr(0, colon))),
                                  std::string(trim_ows(line.substr(colon + 1))));
  }
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * count);
  if (t->reply.success() && t->request->on_body) {
    if (!t->request->on_body(piece)) {
      t->reader_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->touch();
    return piece.size();
  }
  // A body without end (an error page that never stops, say) must not
  // exhaust memory.
  if (piece.size() > kMaxCollectedBodyBytes - t->reply.body.size()) return CURL_WRITEFUNC_ERROR;
  t->reply.body.append(piece);
  if (t->request->body_limit && t->reply.body.size() > *t->request->body_limit) {
    t->reader_stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return piece.size();
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// One multi handle with its easy handle. The multi handle owns the
// connection cache, so a slot taken again reuses its open connection.
struct HttpClient::Slot {
  const Curl* curl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  explicit Slot(const Curl& c) : curl(&c), multi(c.multi_init()), easy(c.easy_init()) {}
  ~Slot() {
    if (easy) curl->easy_cleanup(easy);
    if (multi) curl->multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool ok() const { return multi != nullptr && easy != nullptr; }
};

struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> take(const Curl& curl) {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>(curl);
    if (!slot->ok()) return nullptr;
    return slot;
  }

  void give_back(std::unique_ptr<Slot> slot) {
    slot->curl->easy_reset(slot->easy);
    std::lock_guard lock(mutex);
    idle.push_back(std::move(slot));
  }
};

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(const HttpRequest& request, const CancelToken* cancel) {
  HttpReply failed;
  failed.outcome = HttpOutcome::send_failed;
  if (cancel && cancel->is_cancelled()) {
    failed.outcome = HttpOutcome::cancelled;
    return failed;
  }
  const Result<const Curl*>& loaded = libcurl();
  if (!loaded) {
    failed.error = loaded.error().message;
    return failed;
  }
  const Curl& curl = **loaded;
  std::unique_ptr<Slot> slot = pool_->take(curl);
  if (!slot) {
    failed.error = kClientUnavailable;
    return failed;
  }

  Transfer t;
  t.curl = &curl;
  t.request = &request;
  t.easy = slot->easy;
  CURL* easy = slot->easy;

  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl.slist_append(headers, h.c_str());
  // A pin that cannot be set must not leave the name to be looked up again.
  curl_slist* pinned = nullptr;
  for (const auto& p : request.pinned_addresses) {
    curl_slist* more = curl.slist_append(pinned, p.c_str());
    if (!more) {
      curl.slist_free_all(pinned);
      curl.slist_free_all(headers);
      pool_->give_back(std::move(slot));
      failed.error = "out of memory";
      return failed;
    }
    pinned = more;
  }
  // Large bodies are sent at once rather than after a 100-continue wait.
  headers = curl.slist_append(headers, "Expect:");

  // Every option must take: a libcurl that refuses one (too old to know it,
  // or out of memory) must not send the request with less protection, such
  // as other protocols than http and https or no certificate check.
  CURLcode refused = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (refused == CURLE_OK) refused = curl.easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_USERAGENT, kUserAgent.data());
  set(CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(request.connect_timeout.value_or(kConnectTimeout).count()));
  set(CURLOPT_ERRORBUFFER, t.error);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.trusted_certificates.empty()) {
    // Only the given authorities: the system's folder of certificates is
    // dropped too, where the TLS library has one (a library without it
    // reads no folder).
    curl_blob authorities{.data = options_.trusted_certificates.data(),
                          .len = options_.trusted_certificates.size(),
                          .flags = CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &authorities);
    // A given authority is a private one with no revocation service to ask
    // (the system's TLS would refuse its chain for that, or ask a service
    // that does not exist); the chain and the name are checked as before.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    if (refused == CURLE_OK) {
      const CURLcode no_folder =
          curl.easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      if (no_folder != CURLE_NOT_BUILT_IN) refused = no_folder;
    }
  }
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPHEADER, headers);
  if (pinned) set(CURLOPT_RESOLVE, pinned);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_write);
  set(CURLOPT_WRITEDATA, &t);
  if (request.timeout) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method == "DELETE") {
    set(CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  // A stop during name resolution leaves the resolver thread to finish on
  // its own instead of waiting for it; an older libcurl just waits.
  static_cast<void>(curl.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
  if (refused != CURLE_OK) {
    curl.slist_free_all(headers);
    curl.slist_free_all(pinned);
    pool_->give_back(std::move(slot));
    failed.error = std::string(kLibraryUnavailable) + curl.easy_strerror(refused);
    return failed;
  }

  CURLM* multi = slot->multi;
  curl.multi_add_handle(multi, easy);

  std::optional<CURLcode> result;
  bool cancelled = false;
  bool idle = false;
  {
    CancelToken::Registration wake;
    if (cancel) wake = cancel->on_cancel([&curl, multi] { curl.multi_wakeup(multi); });
    while (true) {
      if (cancel && cancel->is_cancelled()) {
        cancelled = true;
        break;
      }
      int running = 0;
      if (curl.multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl.multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      }
      if (result) break;
      if (t.idle_deadline && Clock::now() >= *t.idle_deadline) {
        idle = true;
        break;
      }
      int wait_ms = 1000;
      if (t.idle_deadline) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*t.idle_deadline - Clock::now());
        wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
      }
      if (curl.multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // Removing an unfinished transfer closes its connection.
  curl.multi_remove_handle(multi, easy);
  curl.slist_free_all(headers);
  curl.slist_free_all(pinned);
  pool_->give_back(std::move(slot));

  HttpReply reply = std::move(t.reply);
  if (cancelled) {
    reply.outcome = HttpOutcome::cancelled;
  } else if (idle) {
    reply.outcome = HttpOutcome::idle;
  } else if (*result == CURLE_OK) {
    reply.outcome = HttpOutcome::complete;
  } else if (t.reader_stopped) {
    reply.outcome = HttpOutcome::stopped_by_reader;
  } else {
    reply.timed_out = *result == CURLE_OPERATION_TIMEDOUT;
    reply.error = t.error[0] != '\0' ? std::string(t.error) : curl.easy_strerror(*result);
    reply.outcome = t.headers_done ? HttpOutcome::body_failed : HttpOutcome::send_failed;
  }
  if (!t.headers_done) reply.status = 0;
  return reply;
}

HttpClientHandle new_api_http_client() {
  return std::make_shared<HttpClient>();
}

}  // namespace tarnix::http
