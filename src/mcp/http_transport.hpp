#pragma once
// The streamable HTTP kind of MCP server: every client message is one POST
// to the server's address, and the reply to a request comes back in that
// POST's response, as one JSON body or as an event stream.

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

// Checks the address and makes the transport. Accepted: https to any host,
// http to localhost, 127.0.0.1 or [::1] only (as the address parser writes
// the host). Fails with "'{url}' is not a web address." or "An MCP address
// must start with https://.". Header values have their ${NAME} references
// expanded from the environment now, once. Redirects are never followed.
Result<std::unique_ptr<HttpTransport>> open_http_transport(
    std::string_view url, const std::map<std::string, std::string>& headers);

// `text` with each `${NAME}` replaced by the environment variable's value
// (nothing when it is unset or not UTF-8); an unclosed `${` stays as it is.
std::string expand_env_refs(std::string_view text);

using http::status_text;  // "{code} {reason phrase}"

}  // namespace tarnix::mcp
