#include "tools/html_text.hpp"

#include <re2/re2.h>

#include "base/utf8.hpp"

namespace tarnix::tools {
namespace {

// Unicode White_Space as the body of an RE2 class (RE2's own \s is ASCII only).
const std::string kWhiteSpace = "\\t-\\r\\x{85}\\p{Z}";

RE2::Options quiet() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// An element whose content is no page text, from its opening tag up to the
// nearest closing tag of any of these kinds, or a comment, found in one pass.
// Searching for the whole element with one pattern would rescan the rest of
// the page for every comment that follows an element that is never closed.
std::string drop_hidden_parts(std::string_view text) {
  static const RE2 opening("(?i)<(script|style|svg|noscript|head)\\b|<!--", quiet());
  static const RE2 closing("(?i)</(script|style|svg|noscript|head)[" + kWhiteSpace + "]*>",
                           quiet());
  constexpr size_t kNone = std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this is in `out` or dropped
  size_t from = 0;    // where the next opening is looked for
  // The nearest closing tag and comment end found so far (kNone: none at or
  // after the place they were looked for), reused while they lie ahead.
  size_t close_start = 0;
  size_t close_end = 0;
  size_t comment_end = 0;  // just past "-->"
  re2::StringPiece m;
  while (from < text.size() && opening.Match(text, from, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - text.data());
    const size_t after = start + m.size();
    size_t end = kNone;
    if (m.starts_with(re2::StringPiece("<!--"))) {
      if (comment_end != kNone && comment_end < after + 3) {
        const size_t at = text.find("-->", after);
        comment_end = at == kNone ? kNone : at + 3;
      }
      end = comment_end;
    } else {
      if (close_start != kNone && close_start < after) {
        re2::StringPiece c;
        if (closing.Match(text, after, text.size(), RE2::UNANCHORED, &c, 1)) {
          close_start = static_cast<size_t>(c.data() - text.data());
          close_end = close_start + c.size();
        } else {
          close_start = kNone;
        }
      }
      if (close_start != kNone) end = close_end;
    }
    if (end != kNone) {
      out.append(text.substr(copied, start - copied));
      copied = end;
      from = end;
    } else {
      from = after;
    }
  }
  out.append(text.substr(copied));
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = text.find(what, pos)) != std::string::npos; pos = at + what.size()) {
    out.append(text, pos, at - pos);
    out.append(with);
  }
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string html_to_text(std::string_view html) {
  static const RE2 block("(?i)</?(p|div|br|li|tr|h[1-6]|section|article|pre|ul|ol|table)\\b[^>]*>",
                         quiet());
  static const RE2 tag("(?s)<[^>]*>", quiet());
  static const RE2 blank_lines("\\n[" + kWhiteSpace + "]*\\n[" + kWhiteSpace + "]*", quiet());

  std::string text = drop_hidden_parts(html);
  RE2::GlobalReplace(&text, block, "\n");
  RE2::GlobalReplace(&text, tag, "");
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  replace_all(text, "&amp;", "&");
  RE2::GlobalReplace(&text, blank_lines, "\n\n");
  return std::string(base::trim(text));
}

}  // namespace tarnix::tools
