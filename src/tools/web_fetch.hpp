#pragma once
// The web_fetch tool: one public web page as text, with the host's addresses
// checked before every request, redirects followed by hand within the same
// host, and bounded time and size.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/task_pool.hpp"
#include "http/http_status.hpp"
#include "platform/resolve.hpp"
#include "tools/prepared_call.hpp"

namespace tarnix::tools {

inline constexpr std::string_view kFetchUserAgent = "TarnixDesktop";
inline constexpr std::chrono::seconds kFetchTimeout{30};   // per request, to its last byte
inline constexpr int kFetchRequestLimit = 5;               // the first request and its redirects
inline constexpr std::size_t kFetchBodyLimit = 1'500'000;  // bytes read, then one piece more
inline constexpr std::size_t kFetchTextLimit = 30'000;     // characters of page text

struct WebFetchResult {
  std::string output;
  bool ok = false;
  bool operator==(const WebFetchResult&) const = default;
};

using HostResolver =
    std::function<Result<std::vector<platform::IpAddress>>(const std::string&, std::uint16_t)>;

struct WebFetchOptions {
  // Where host names are resolved; a thread of their own when absent.
  TaskPool* pool = nullptr;
  std::chrono::milliseconds timeout = kFetchTimeout;
  // Tests only: the name resolution (platform::resolve_host when empty), and
  // whether loopback addresses (127.0.0.0/8, ::1) pass the address check.
  HostResolver resolver;
  bool allow_loopback_for_tests = false;
};

// Fetches the prepared address. Without the call's local flag every request
// goes only to the addresses its host was checked to resolve to, none of them
// on this computer or the local network. Every failure is an output with `ok`
// false, "Stopped." when `cancel` fires first.
WebFetchResult web_fetch(const action::WebFetch& call, const CancelToken& cancel,
                         const WebFetchOptions& options = {});

using http::status_text;  // "{code} {reason phrase}"

}  // namespace tarnix::tools
