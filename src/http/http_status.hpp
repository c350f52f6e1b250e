#pragma once
// The status line text of an HTTP reply, as the person sees it in messages.

#include <cstdint>
#include <string>

namespace tarnix::http {

// "{code} {reason phrase}", e.g. "404 Not Found"; a code without a known
// phrase gives "{code} <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace tarnix::http
