/*
 * Looks up embedded files, unpacks them and derives the headers that depend on their path. The
 * path is the shared key: find_asset matches it against the file table, extension_of settles the
 * content type and what counts as HTML, and csp_for_page selects a page's inline-script hashes by
 * it. Comparisons are exact, so letter case matters.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tarnix::shell {

const AssetRecord* find_asset(const AssetTable& table, std::string_view path) {
  // The binary search relies on the table's ascending path order; it gives the first path not
  // below the wanted one, hence the equality test.
  auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                             [](const AssetRecord& r, std::string_view p) { return r.path < p; });
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress_asset(const AssetRecord& record) {
  // One byte of room beyond the recorded size shows a stream that is too long.
  std::string out(record.size + 1, '\0');
  // Goes in as the buffer's room and comes back as the bytes written. With a recorded size of 10
  // the room is 11, so an 11-byte result decodes but fails the comparison below.
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(record.data.size(), record.data.data(), &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != record.size) {
    return fail("The embedded file " + std::string(record.path) + " could not be decompressed.");
  }
  out.resize(decoded);
  return out;
}

namespace {

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/file" has no extension, while
  // "/app.min.js" gives "js".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/x-icon"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  auto ext = extension_of(path);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) {
  return extension_of(path) == "html";
}

std::string csp_for_page(std::string_view csp, const AssetTable& table, std::string_view path) {
  std::string added;
  for (auto hash : table.script_hashes) added.append(" ").append(hash);
  for (const auto& page : table.pages) {
    if (page.page != path) continue;
    for (auto hash : page.inline_hashes) added.append(" ").append(hash);
  }
  std::string out(csp);
  if (added.empty()) return out;
  // The directive's name stands at the start or after a ';' and white space.
  constexpr std::string_view kDirective = "script-src";
  for (size_t at = out.find(kDirective); at != std::string::npos;
       at = out.find(kDirective, at + 1)) {
    size_t before = at;
    while (before > 0 && (out[before - 1] == ' ' || out[before - 1] == '\t')) --before;
    bool starts = before == 0 || out[before - 1] == ';';
    size_t after = at + kDirective.size();
    // Rejects longer names: in "script-src-elem 'self'" the character after the match is '-', so
    // the search goes on.
    bool ends = after == out.size() || out[after] == ' ' || out[after] == ';';
    if (!starts || !ends) continue;
    // The hashes go at the end of this directive: "script-src 'self'; img-src *" gets them right
    // after 'self', before the semicolon. Each hash brings its own leading space.
    size_t end = out.find(';', after);
    if (end == std::string::npos) end = out.size();
    while (end > after && out[end - 1] == ' ') --end;
    out.insert(end, added);
    return out;
  }
  // Without a script-src directive the policy stays as written.
  return out;
}

}  // namespace tarnix::shell
