/*
 * Checks the packed front end against the directory it was built from, and the functions that look
 * up, decompress, type and protect its files. The first tests go from a path through find_asset()
 * to decompress_asset() and compare the result with the bytes on disk. Later ones alter copies of
 * a record or build a small table by hand to reach cases the real front end does not contain.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "shell/app_config.hpp"

namespace tarnix {
// The built front end, packed as the program packs it (tests/shell/CMakeLists).
extern const shell::AssetTable shell_test_assets;
}  // namespace tarnix

namespace tarnix::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on Windows, which a byte-for-byte comparison needs. A
// file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a hash source as a Content-Security-Policy spells it, where the single quotes are part of
// the syntax. The encoded length already includes the terminator, so b64 converts directly to a
// string.
std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbeddedAssets, EveryBuiltFileIsServedByteForByte) {
  const AssetTable& t = shell_test_assets;
  const fs::path dist = TARNIX_TEST_UI_DIST;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Table paths start with a slash and use forward slashes on every platform, which
    // generic_string() provides: assets/a.js below the directory becomes /assets/a.js.
    std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const AssetRecord* record = find_asset(t, path);
    ASSERT_NE(record, nullptr) << path;
    auto served = decompress_asset(*record);
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(*served, read_file(entry.path())) << path;
  }
  // The loop shows that no built file is missing from the table; the count shows the reverse, that
  // the table holds nothing else.
  EXPECT_EQ(t.files.size(), files + 1);  // and the fixture under /fixture
  // Strictly ascending order also rules out two records with the same path.
  for (size_t i = 1; i < t.files.size(); ++i) EXPECT_LT(t.files[i - 1].path, t.files[i].path);
}

TEST(EmbeddedAssets, TheEntryPageReferencesOnlyEmbeddedFilesAndItsScriptIsHashed) {
  const AssetTable& t = shell_test_assets;
  const AssetRecord* index = find_asset(t, "/index.html");
  ASSERT_NE(index, nullptr);
  std::string html = *decompress_asset(*index);
  std::smatch m;
  // Matches the script tag exactly as the build writes it, attribute order included. The match
  // results point into html, so that string has to stay unchanged while m is used.
  std::regex script_src(R"re(<script type="module" crossorigin src="([^"]+)")re");
  ASSERT_TRUE(std::regex_search(html, m, script_src)) << html;
  const AssetRecord* bundle = find_asset(t, m[1].str());
  ASSERT_NE(bundle, nullptr) << m[1];
  // Every script file has its hash, the entry's among them.
  size_t scripts = 0;
  for (const auto& f : t.files) scripts += f.path.ends_with(".js") ? 1 : 0;
  EXPECT_EQ(t.script_hashes.size(), scripts);
  // The hash is taken over the decompressed script, because a browser hashes the content it
  // receives and not the packed stream.
  EXPECT_NE(std::ranges::find(t.script_hashes, sha256_source(*decompress_asset(*bundle))),
            t.script_hashes.end());
  // 8 characters for the quote and "sha256-", 44 for the Base64 of 32 bytes and 1 for the closing
  // quote make 53.
  for (auto hash : t.script_hashes) EXPECT_EQ(hash.size(), 53u);
  std::regex refs(R"re((?:src|href)="(/[^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), refs); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(find_asset(t, (*it)[1].str()), nullptr) << (*it)[1];
  }
  // Lookup is by exact path: a prefix, a path without its leading slash and a path with dot
  // segments all find nothing.
  EXPECT_EQ(find_asset(t, "/index.htm"), nullptr);
  EXPECT_EQ(find_asset(t, "index.html"), nullptr);
  EXPECT_EQ(find_asset(t, "/assets/../index.html"), nullptr);
}

TEST(EmbeddedAssets, AStreamLargerThanItsFileStillRoundTrips) {
  // The fixture is random bytes, which Brotli cannot shrink.
  const AssetRecord* noise = find_asset(shell_test_assets, "/fixture/noise.bin");
  ASSERT_NE(noise, nullptr);
  // data is the packed stream and size the length of the original file, so the stream's length is
  // no upper bound for the output.
  EXPECT_GT(noise->data.size(), noise->size);
  auto served = decompress_asset(*noise);
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, read_file(TARNIX_TEST_FIXTURE "/noise.bin"));
}

TEST(EmbeddedAssets, ABrokenOrMisSizedStreamIsNotServed) {
  const AssetRecord* index = find_asset(shell_test_assets, "/index.html");
  ASSERT_NE(index, nullptr);
  AssetRecord cut = *index;
  // The record is a copy and first() only narrows its view of the stream, so the shared table
  // stays intact for the other tests.
  cut.data = cut.data.first(cut.data.size() / 2);
  EXPECT_FALSE(decompress_asset(cut));
  AssetRecord longer = *index;
  // The recorded size has to match the output exactly; one byte too many or too few is refused
  // even though the stream itself is whole.
  longer.size += 1;
  EXPECT_FALSE(decompress_asset(longer));
  AssetRecord shorter = *index;
  shorter.size -= 1;
  EXPECT_FALSE(decompress_asset(shorter));
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  // The last row has its only dot in a directory name, which must not be taken for an extension.
  // Paths without an extension fall back to the generic binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/assets/inter-latin.woff2", "font/woff2"},
      {"/assets/dm-serif.woff", "font/woff"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/file", "application/octet-stream"},
      {"/assets.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(EmbeddedAssets, ThePolicyOfAPageListsTheScriptHashesNextToSelf) {
  const std::string_view hashes[] = {"'sha256-AAA='"};
  const std::string_view inline_hashes[] = {"'sha256-BBB='"};
  // Hashes of script files go to every page, inline hashes only to the page that is named with
  // them: /index.html gets AAA alone, /other.html gets AAA and then BBB.
  const PageScripts pages[] = {{"/index.html", {}}, {"/other.html", inline_hashes}};
  AssetTable t{{}, hashes, pages};
  const std::string csp = app_config().csp;
  EXPECT_EQ(csp_for_page(csp, t, "/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost");
  EXPECT_NE(
      csp_for_page(csp, t, "/other.html").find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"),
      std::string::npos);
  // A policy without script-src comes back unchanged; the directive is not added.
  EXPECT_EQ(csp_for_page("default-src 'self'", t, "/index.html"), "default-src 'self'");
  // Here script-src is the last directive and has no semicolon after it, so the hashes have to go
  // at the end of the text.
  EXPECT_EQ(csp_for_page("object-src 'none'; script-src 'self'", t, "/index.html"),
            "object-src 'none'; script-src 'self' 'sha256-AAA='");
}

}  // namespace
}  // namespace tarnix::shell
