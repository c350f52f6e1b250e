/*
 * Reads files as text with a size limit and computes text edits in memory. The three readers
 * differ only in how they open the file; they all pass the outcome to one function, which turns
 * each failure into a message and rejects binary or wrongly encoded content. Messages name the
 * file by `display`, not by the path opened.
 */
#include "tools/text_files.hpp"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

// A code of 0 would describe no error, so EIO stands in for it.
std::unexpected<Error> cannot_read(std::string_view display, int code) {
  return fail(fmt::format("Cannot read {}: {}", display, os_error_text(code != 0 ? code : EIO)));
}

std::string with_crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Skipping the CR of an existing pair keeps it from being doubled: "a\r\nb\n" becomes
    // "a\r\nb\r\n". A lone CR is kept.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // CR LF -> LF first
    if (s[i] == '\n') out.push_back('\r');
    out.push_back(s[i]);
  }
  return out;
}

Result<std::string> text_of(platform::CappedRead data, std::string_view display,
                            CheckEncoding check = CheckEncoding::Yes) {
  using Kind = platform::ReadFailure::Kind;
  if (!data) {
    switch (data.error().kind) {
      case Kind::folder:
        return fail(fmt::format("{} is a folder.", display));
      // A pipe or device could block the read or never end.
      case Kind::not_regular:
        return fail(fmt::format("{} is not a regular file.", display));
      case Kind::too_large:
        return fail(fmt::format("{} is too large ({} bytes).", display, data.error().size));
      case Kind::os:
        break;
    }
    return cannot_read(display, data.error().code);
  }
  const std::string_view probe = std::string_view(*data).substr(0, kBinaryProbeBytes);
  // NUL is valid UTF-8, so the encoding check below would let it through. This test also runs when
  // that check is turned off.
  if (probe.find('\0') != std::string_view::npos) {
    return fail(fmt::format("{} is a binary file.", display));
  }
  if (check == CheckEncoding::Yes && !is_valid_utf8(*data))
    return fail(fmt::format("{} is not UTF-8 text.", display));
  return std::move(*data);
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, std::string_view display) {
  return text_of(platform::read_file_capped(path, kTextFileLimit), display);
}

Result<std::string> read_project_text_file(const fs::path& project, const fs::path& path,
                                           std::string_view display) {
  return text_of(platform::read_capped_inside(project, path, kTextFileLimit), display);
}

Result<std::string> read_text_beneath(const platform::Fd& folder, const fs::path& relative,
                                      std::string_view display, CheckEncoding check) {
  auto file = platform::open_beneath(folder, relative, platform::Access::read);
  if (!file) return fail(fmt::format("Cannot read {}: {}", display, file.error().message));
  return text_of(platform::read_capped(*file, kTextFileLimit), display, check);
}

Result<std::string> edit_text(std::string_view text, std::string_view old_string,
                              std::string_view new_string, bool replace_all) {
  if (old_string.empty()) return fail("old_string must not be empty.");
  std::string old_s(old_string), new_s(new_string);
  // A file with CR LF endings may be quoted with plain LF: "a\nb" is then sought as "a\r\nb". The
  // new text is converted too, so that the inserted lines match. When old_string is found as
  // given, both stay unchanged.
  if (text.find("\r\n") != std::string_view::npos &&
      text.find(old_string) == std::string_view::npos) {
    old_s = with_crlf(old_string);
    new_s = with_crlf(new_string);
  }
  // Compared after the conversion, since "x\n" and "x\r\n" differ before it and are equal after
  // it.
  if (old_s == new_s) return fail("old_string and new_string are the same.");

  std::vector<std::size_t> found;
  // Each search starts behind the last match, so matches never overlap: "aa" is found once in
  // "aaa". An empty old_s would never advance, which is why it is refused above.
  for (std::size_t at = text.find(old_s); at != std::string_view::npos;
       at = text.find(old_s, at + old_s.size())) {
    found.push_back(at);
  }
  if (found.empty()) {
    return fail(
        "old_string was not found in the file. Read the file again and copy the text exactly.");
  }
  if (found.size() > 1 && !replace_all) {
    return fail(fmt::format(
        "old_string appears {} times. Add surrounding lines to make it unique, or set replace_all.",
        found.size()));
  }

  std::string out;
  out.reserve(text.size() + found.size() * new_s.size());
  std::size_t from = 0;
  // Copies the text between matches and puts new_s in place of each; `from` is the end of the last
  // match, and the tail follows after the loop.
  for (std::size_t at : found) {
    out.append(text.substr(from, at - from));
    out.append(new_s);
    from = at + old_s.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace tarnix::tools
