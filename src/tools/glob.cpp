#include "tools/glob.hpp"

#include <re2/re2.h>

#include <fmt/format.h>
#include <cstdint>
#include <vector>

#include "base/utf8.hpp"

namespace tarnix::tools {

namespace {

// Decodes the UTF-8 character at `text[i]`, advancing `i`. An ill-formed
// byte is taken alone, as its own value.
char32_t next_char(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + len > text.size()) len = 1;
  char32_t c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      len = 1;
      c = lead;
      break;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += len;
  return c;
}

std::string code_point(char32_t c) {
  return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

std::string printable(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

constexpr std::string_view kPosixClasses[] = {"alnum", "alpha", "blank", "cntrl",
                                              "digit", "graph", "lower", "print",
                                              "punct", "space", "upper", "xdigit"};

// Translates the class that starts at `glob[i]` (the `[`), advancing `i`
// past its `]`.
Result<std::string> translate_class(std::string_view glob, std::size_t& i) {
  std::size_t j = i + 1;
  bool negated = false;
  if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) {
    negated = true;
    ++j;
  }
  std::string items;
  bool first = true;
  while (true) {
    if (j >= glob.size()) return fail("unclosed character class; missing ']'");
    if (glob[j] == ']' && !first) break;
    first = false;
    if (glob.substr(j, 2) == "[:") {
      const auto end = glob.find(":]", j + 2);
      if (end != std::string_view::npos) {
        const auto name = glob.substr(j + 2, end - j - 2);
        for (auto known : kPosixClasses) {
          if (name == known) {
            items += fmt::format("[:{}:]", name);
            j = end + 2;
            goto next_item;
          }
        }
      }
    }
    {
      const char32_t lo = next_char(glob, j);
      char32_t hi = lo;
      if (j + 1 < glob.size() && glob[j] == '-' && glob[j + 1] != ']') {
        ++j;
        hi = next_char(glob, j);
        if (hi < lo)
          return fail(fmt::format("invalid range; '{}' > '{}'", printable(lo), printable(hi)));
      }
      items += code_point(lo);
      if (hi != lo) items += "-" + code_point(hi);
    }
  next_item:;
  }
  i = j + 1;
  return negated ? "[^/" + items + "]" : "[" + items + "]";
}

// The regular-expression text (to be matched against a whole `/`-separated
// path) for a tool glob: `*` and `?` stop at `/`; `**` as a whole component
// matches any number of folders (a `**` inside a component is a `*`);
// `[...]` is a class (`!` or `^` negates, a negated class never takes `/`);
// `{a,b}` gives alternatives. Errors carry the bare message, e.g.
// "unclosed character class; missing ']'".
Result<std::string> glob_to_regex(std::string_view glob) {
  std::string out;
  std::string literal;
  const auto flush = [&] {
    if (!literal.empty()) out += RE2::QuoteMeta(literal);
    literal.clear();
  };
  bool in_braces = false;
  std::size_t i = 0;
  while (i < glob.size()) {
    const char c = glob[i];
    if (c == '*') {
      std::size_t j = i;
      while (j < glob.size() && glob[j] == '*') ++j;
      const bool component = j - i == 2 && !in_braces && (i == 0 || glob[i - 1] == '/') &&
                             (j == glob.size() || glob[j] == '/');
      flush();
      if (!component) {
        out += "[^/]*";
      } else if (j == glob.size()) {
        out += ".*";  // "**" alone, or everything below a trailing "/**"
      } else {
        out += "(?:.*/)?";  // "**/": any number of folders, none included
        ++j;
      }
      i = j;
    } else if (c == '?') {
      flush();
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      flush();
      out += TRY(translate_class(glob, i));
    } else if (c == '{') {
      if (in_braces) return fail("nested alternate groups are not allowed");
      flush();
      out += "(?:";
      in_braces = true;
      ++i;
    } else if (in_braces && c == ',') {
      flush();
      out += "|";
      ++i;
    } else if (in_braces && c == '}') {
      flush();
      out += ")";
      in_braces = false;
      ++i;
    } else {
      literal += c;
      ++i;
    }
  }
  if (in_braces) return fail("unclosed alternate group; missing '}'");
  flush();
  return out;
}

}  // namespace

bool GlobMatcher::matches(std::string_view path) const {
  if (!regex_) return false;
  // A name that is not UTF-8 is matched with each ill-formed part as one
  // U+FFFD, so that wildcards still take it.
  if (!is_valid_utf8(path)) return RE2::FullMatch(decode_lossy(path), *regex_);
  return RE2::FullMatch(path, *regex_);
}

Result<GlobMatcher> compile_glob_pattern(std::string_view pattern) {
  const std::string text = pattern.find('/') == std::string_view::npos
                               ? "**/" + std::string(pattern)
                               : std::string(pattern);
  auto translated = glob_to_regex(text);
  if (!translated) return fail("Bad pattern: " + translated.error().message);
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(false);
  options.set_dot_nl(true);
  auto regex = std::make_shared<const RE2>(*translated, options);
  if (!regex->ok()) return fail("Bad pattern: " + regex->error());
  GlobMatcher matcher;
  matcher.regex_ = std::move(regex);
  return matcher;
}

}  // namespace tarnix::tools
