#pragma once
// The streamable HTTP kind of MCP server: every client message is one POST
// to the server's address, and the reply to a request comes back in that
// POST's response, as one JSON body or as an event stream.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http_status.hpp"
#include "mcp/connection.hpp"

namespace tarnix::mcp {

// The most body bytes one exchange holds.
inline constexpr std::size_t kMaxHttpBodyBytes = 8'388'608;

// The time limits of the handshake that opens a new session when the server
// has forgotten the old one; the calls that wait for it keep their own.
struct SessionRenewalLimits {
  std::chrono::milliseconds initialize{std::chrono::seconds(60)};
  std::chrono::milliseconds initialized_notification{std::chrono::seconds(60)};
};

// Checks the address and makes the transport. Accepted: https to any host,
// http to localhost, 127.0.0.1 or [::1] only (as the address parser writes
// the host). Fails with "'{url}' is not a web address." or "An MCP address
// must start with https://.". Header values have their ${NAME} references
// expanded from the environment now, once. Redirects are never followed.
// The server's own requests inside an event stream are answered by one
// worker thread of the transport; dropping the transport ends the session
// the server gave.
Result<std::unique_ptr<HttpTransport>> open_http_transport(
    std::string_view url, const std::map<std::string, std::string>& headers,
    SessionRenewalLimits renewal = {});

// `text` with each `${NAME}` replaced by the environment variable's value
// (nothing when it is unset or not UTF-8); an unclosed `${` stays as it is.
std::string expand_env_refs(std::string_view text);

using http::status_text;  // "{code} {reason phrase}"

}  // namespace tarnix::mcp
