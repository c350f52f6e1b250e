#pragma once
// The text of an HTML page, by a fixed series of pattern steps rather than
// a parser: scripts, styles and other non-text elements and comments go,
// block tags become line breaks, the other tags go, the entities of spaces,
// angle brackets, quotes and `&` are decoded and blank lines collapse.

#include <string>
#include <string_view>

namespace tarnix::tools {

// Runs in time linear in the length of `html`, which must be valid UTF-8.
std::string html_to_text(std::string_view html);

}  // namespace tarnix::tools
