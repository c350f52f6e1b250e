/*
 * Pins the application configuration and the decisions derived from it: which address the window
 * loads and which pages count as the application's own. The tests read one shared object through
 * app_config() and compare it with literals, so a deliberate change of a setting has to be
 * repeated here. The updater key is also decoded down to its bytes, which ties its format to what
 * minisign writes. The origin tests pass the Development value explicitly, so one test binary
 * covers both kinds of build.
 */
#include "shell/app_config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace tarnix::shell {
namespace {

TEST(AppConfig, Identity) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Tarnix Desktop");
  EXPECT_EQ(c.version, "0.2.0");
  EXPECT_EQ(c.identifier, "io.osprel.desktop");
  EXPECT_EQ(c.package.name, "tarnix-desktop");
  // The version exists twice, as text above and as parsed numbers here, so a version change has to
  // touch both.
  EXPECT_EQ(c.package.version, (update::Version{0, 2, 0, {}}));
  EXPECT_EQ(c.package.description, "Tarnix Desktop, a coding agent for Tarnix customers");
  EXPECT_EQ(c.package.authors, "");
}

TEST(AppConfig, OneWindowMain) {
  const AppConfig& c = app_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tarnix Desktop");
  EXPECT_EQ(w.width, 1240u);
  EXPECT_EQ(w.height, 800u);
  EXPECT_EQ(w.min_width, 720u);
  EXPECT_EQ(w.min_height, 480u);
  EXPECT_FALSE(w.drag_drop_enabled);
}

TEST(AppConfig, ContentSecurityPolicyVerbatim) {
  const std::string& csp = app_config().csp;
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost");
  // The literal is three adjacent pieces that the compiler joins; the length also catches a space
  // lost at a joint when the setting and the literal were edited alike.
  EXPECT_EQ(csp.size(), 162u);
}

TEST(AppConfig, BuildAndBundle) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.build.dev_url.href(), "http://localhost:1430/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
}

TEST(AppConfig, Updater) {
  const UpdaterConfig& u = app_config().updater;
  EXPECT_EQ(u.endpoints, (std::vector<std::string>{"https://osprel.com/desktop/latest.json"}));
  EXPECT_EQ(u.windows_install_mode, "passive");
}

// The key is Base64 of minisign's two-line public key: a comment naming the
// key id, then "Ed" + key id + Ed25519 key, the same id in both lines.
TEST(AppConfig, UpdaterPublicKeyIsAMinisignEd25519Key) {
  const std::string& pubkey = app_config().updater.pubkey;
  // The decoded text is 39 bytes of prefix, 16 of key id, a newline and a 57-byte key line, 113 in
  // all; that makes 38 Base64 groups, or 152 characters.
  ASSERT_EQ(pubkey.size(), 152u);
  // sodium_init() returns 1 when the library is already initialised, so only a negative result is
  // a failure.
  ASSERT_GE(sodium_init(), 0);
  std::string text(pubkey.size(), '\0');
  size_t len = 0;
  // With no ignored characters and no end pointer, decoding fails unless the whole text is valid
  // Base64. The buffer is as long as the input, which is more than enough because decoding shrinks
  // it; resize() then drops the unused tail.
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), pubkey.data(),
                        pubkey.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  text.resize(len);
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(text.starts_with(prefix));
  auto first_end = text.find('\n');
  // This also covers a missing newline: npos differs from 55, so the test ends before the substr()
  // calls use the position.
  ASSERT_EQ(first_end, prefix.size() + 16);
  std::string id_hex = text.substr(prefix.size(), 16);
  std::string key_line = text.substr(first_end + 1);
  // 42 key bytes give 56 Base64 characters, and the newline that ends the line is the 57th.
  ASSERT_EQ(key_line.size(), 57u);
  ASSERT_EQ(key_line.back(), '\n');
  key_line.pop_back();

  unsigned char key[64];
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // 2 bytes of algorithm tag, 8 of key id and 32 of Ed25519 key.
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  // The comment writes the little-endian key id as one hexadecimal number.
  char hex[17];
  // Reads key[9] first and key[2] last, so the most significant byte leads. Each snprintf writes
  // two digits and a terminator that the next one overwrites; the last terminator lands in
  // hex[16], hence 17 characters.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", key[2 + 7 - i]);
  EXPECT_EQ(id_hex, std::string(hex, 16));
}

TEST(AppConfig, AppPageIsTheOwnOriginOnly) {
  struct Case {
    const char* url;
    bool local;
  };
  // The foreign rows on the application's scheme differ in host, port or user name, and each of
  // these is enough to refuse. The case of the scheme does not matter, and text that is no
  // address, such as the empty string, is foreign too.
  const Case cases[] = {
      {"tarnix://localhost/index.html", true},
      {"tarnix://localhost/", true},
      {"TARNIX://localhost/assets/index.js", true},
      {"tarnix://other/index.html", false},
      {"tarnix://localhost:8080/index.html", false},
      {"tarnix://user@localhost/index.html", false},
      {"http://localhost:1430/", false},
      {"https://osprel.com/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.url, Development::No), c.local) << c.url;
}

// A development build loads the development address, and that origin is
// then the application's own as well; nothing else is.
TEST(AppConfig, ADevelopmentBuildLoadsAndTrustsTheDevelopmentAddress) {
  const AppConfig& config = app_config();
  EXPECT_EQ(front_end_address(config, config.main_window(), Development::No),
            "tarnix://localhost/index.html");
  // The development address replaces the whole address; the window's index.html is not appended to
  // it.
  EXPECT_EQ(front_end_address(config, config.main_window(), Development::Yes),
            "http://localhost:1430/");
  for (const char* page : {"http://localhost:1430/", "http://localhost:1430/src/main.tsx",
                           "tarnix://localhost/index.html"}) {
    EXPECT_TRUE(is_app_page(page, Development::Yes)) << page;
  }
  for (const char* page : {"http://localhost:1431/", "https://localhost:1430/",
                           "http://127.0.0.1:1430/", "http://u@localhost:1430/"}) {
    EXPECT_FALSE(is_app_page(page, Development::Yes)) << page;
  }
}

}  // namespace
}  // namespace tarnix::shell
