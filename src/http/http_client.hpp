#pragma once
// The HTTP client every outside request goes through: libcurl, loaded on
// the process's first request and run on the caller's thread in a multi loop
// that the cancellation token wakes, so a stop ends the request at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"

namespace tarnix::http {

// The library the client loads on its first request.
inline constexpr std::string_view kLibcurl = "libcurl.so.4";
inline constexpr std::string_view kUserAgent = "TarnixDesktop/0.2.0";
inline constexpr std::chrono::seconds kConnectTimeout{20};
// The largest body collected in memory; a longer one counts as unreadable.
inline constexpr size_t kMaxCollectedBodyBytes = size_t{16} << 20;

struct HttpReply;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::string> headers;                  // "Name: value"
  std::optional<std::string> body;                   // sent with POST
  std::optional<std::chrono::milliseconds> timeout;  // whole request; none when absent
  // Connecting; kConnectTimeout when absent.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // After a 2xx status: the longest wait for the next body piece.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Receives the body of a 2xx reply piece by piece, as it arrives; returns
  // false to stop reading. Without it the body is collected.
  std::function<bool(std::string_view)> on_body;
  // Sees the final status and headers before any of the body; returns false
  // to stop there without reading the body (outcome stopped_by_reader).
  std::function<bool(const HttpReply&)> on_head;
  // Collecting a body stops once more than this many bytes have arrived; the
  // piece that crossed the limit is kept whole (outcome stopped_by_reader).
  std::optional<size_t> body_limit;
  // Fixed addresses for host names, "host:port:address[,address...]" (IPv6
  // addresses in brackets): the connection goes to these and the name is not
  // looked up again.
  std::vector<std::string> pinned_addresses;
};

enum class HttpOutcome {
  complete,           // the whole reply was read
  send_failed,        // no status came: connection, TLS or time-out failure
  body_failed,        // the status came but reading the body failed (or it was too long)
  stopped_by_reader,  // on_body asked to stop
  idle,               // no body piece within idle_timeout
  cancelled,          // the cancel fired
};

struct HttpReply {
  HttpOutcome outcome = HttpOutcome::send_failed;
  bool timed_out = false;  // the failure was a connect or whole-request time-out
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;  // collected unless on_body took a 2xx body; whole only when complete
  // The client's description of a send_failed or body_failed outcome.
  std::string error;

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

// What a client trusts, for tests of the certificate check: the built-in
// client (new_api_http_client) trusts the system's certificates.
struct HttpClientOptions {
  // PEM certificates of the authorities a server's certificate must chain
  // to, in place of the system's; empty: the system's. The chain and the
  // host name are still checked.
  std::string trusted_certificates;
};

// User agent kUserAgent (a "User-Agent" request header replaces it),
// kConnectTimeout to connect, no redirects, only http and https, server
// certificates verified against the system's CA bundle (or the options'
// authorities). Safe to use from several threads: each request takes its own
// handle from a pool, which keeps connections alive between requests.
class HttpClient {
 public:
  HttpClient();
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request. Never throws; every failure is in the reply. Request
  // headers (the Authorization header among them) are never logged.
  HttpReply send(const HttpRequest& request, const CancelToken* cancel = nullptr);

 private:
  struct Slot;
  struct Pool;
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

using HttpClientHandle = std::shared_ptr<HttpClient>;

// A new client. When kLibcurl cannot be loaded, every request fails to send
// with the error "The HTTP client could not be set up: {loader's reason}";
// when libcurl cannot be set up, with "The HTTP client could not be set up.".
HttpClientHandle new_api_http_client();

}  // namespace tarnix::http
