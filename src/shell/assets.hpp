#pragma once
// The embedded front-end files: a table made when the program is built, each
// file stored as one Brotli stream and looked up by its exact path. The
// table also lists the script hashes that the content security policy of a
// page gets in its `script-src` directive.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::shell {

struct AssetRecord {
  std::string_view path;                // begins with "/"
  std::span<const unsigned char> data;  // one Brotli stream
  std::size_t size = 0;                 // the file's size, decompressed
};

// An HTML page and the hashes of its inline scripts.
struct PageScripts {
  std::string_view page;
  std::span<const std::string_view> inline_hashes;
};

struct AssetTable {
  std::span<const AssetRecord> files;  // in ascending byte order of path
  // "'sha256-{Base64 of the digest}'" of every script file, as served.
  std::span<const std::string_view> script_hashes;
  std::span<const PageScripts> pages;
};

// The record whose path is exactly `path`, or nullptr.
const AssetRecord* find_asset(const AssetTable& table, std::string_view path);

// The file's bytes; fails when the stream does not decode to exactly the
// recorded size.
Result<std::string> decompress_asset(const AssetRecord& record);

// The content type sent for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// True for the paths served as HTML pages.
bool is_html_path(std::string_view path);

// The policy sent with the page `path`: `csp` with the table's script hashes
// and the page's inline-script hashes added to its `script-src` directive.
std::string csp_for_page(std::string_view csp, const AssetTable& table, std::string_view path);

}  // namespace tarnix::shell
