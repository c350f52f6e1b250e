/*
 * Runs the settings code against real files in temporary folders, from loading and exact output to
 * patches and updates of a shared SettingsState. A damaged file is expected to load as complete
 * defaults, whereas a bad patch comes back as an error with a message. An update changes the state
 * in memory, writes settings.json and returns a copy of the result, so the tests compare that copy
 * with current_settings and with a fresh load. If the function given to update_settings throws,
 * the state counts as poisoned: later updates are refused and reads give defaults.
 */
#include "session/settings.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "json/node.hpp"
#include "session/settings_store.hpp"
#include "support/temp_dir.hpp"

using namespace tarnix::session;
namespace fs = std::filesystem;
namespace json = tarnix::json;
using tarnix::testing::TempDir;

namespace {

// Each text gets a TempDir of its own, so one case cannot read a file left by another.
Settings load_text(const std::string& text) {
  TempDir tmp;
  tmp.write("settings.json", text);
  return load_settings(tmp.path());
}

}  // namespace

// Many cases pair a valid "theme" with one fault, so a loader that kept the good keys would return
// "dark" and fail the comparison. In the account case with only a name it is the email that is
// lacking, since an absent organization is accepted below. "Theme" is merely an unknown key,
// because names match by case; the number in "device" is the fault there.
TEST(SettingsFile, DamagedFormsGiveAllDefaults) {
  const char* cases[] = {
      R"({"theme": "dark", "mode": "fast"})",
      R"({"theme": "dark", "sandbox": "false"})",
      R"({"theme": "dark", "model": null})",
      R"({"theme": "dark", "recents": "/p"})",
      R"({"language": "de", "language": "fr"})",
      R"({"theme": "dark"} x)",
      R"({"theme": "dark"}{})",
      "\xEF\xBB\xBF{\"theme\": \"dark\"}",
      "{\"theme\": \"da\xFFrk\"}",
      R"({"theme": "dark", "account": {"name": "Ann"}})",
      R"({"theme": "dark", "account": "Ann"})",
      R"({"theme": "dark", "trustedMcp": {"/p": 1}})",
      R"({"theme": "dark", "disabledPlugins": null})",
      R"({"theme": "dark", "Theme": "x", "device": 5})",
      R"(["dark"])",
      R"({"theme": "dark")",
      "",
  };
  for (const char* text : cases) {
    EXPECT_EQ(load_text(text), Settings{}) << text;
  }
  TempDir tmp;
  // No file has been written at this path, which must read as defaults just like a damaged file.
  EXPECT_EQ(load_settings(tmp.path() / "missing"), Settings{});
  // A folder where the file belongs is unreadable, not a crash (a pipe:
  // settings_posix_test.cpp).
  TempDir odd;
  std::filesystem::create_directory(odd.path() / "settings.json");
  EXPECT_EQ(load_settings(odd.path()), Settings{});
}

TEST(SettingsFile, ReadsKnownKeysAndDefaultsTheRest) {
  Settings theme_only;
  theme_only.theme = "dark";
  EXPECT_EQ(load_text(R"({"theme": "dark"})"), theme_only);
  // Repeating an unknown key is harmless, even with values of different types, while a repeated
  // known key such as "language" spoils the whole file. A null account means no account, though
  // null is refused for "model".
  EXPECT_EQ(
      load_text(" {\"zoom\": 1.5, \"zoom\": [], \"theme\": \"dark\", \"account\": null}\r\n\t"),
      theme_only);

  Settings full;
  full.language = "de";
  full.model = "m1";
  full.mode = Mode::AcceptEdits;
  // Recents keep the order of the file, newest first, so they must not be sorted on loading.
  full.recents = {"/b", "/a"};
  full.account = Account{"Ann", "ann@example.org", ""};
  full.device = "3f9a";
  // Inside this map a repeated key is allowed and the last value wins: "/a" is given as h1 and
  // then h2, and h2 stays.
  full.trusted_mcp = {{"/a", "h2"}, {"/b", "h3"}};
  full.sandbox = false;
  full.disabled_plugins = {"x", "y"};
  EXPECT_EQ(load_text(R"({"language": "de", "model": "m1", "mode": "acceptEdits",
    "recents": ["/b", "/a"], "account": {"email": "ann@example.org", "name": "Ann"},
    "device": "3f9a", "trustedMcp": {"/b": "h3", "/a": "h1", "/a": "h2"},
    "sandbox": false, "disabledPlugins": ["x", "y"]})"),
            full);
  // The array form of an account.
  Settings array_account;
  // The array is read by position: name, email, organization.
  array_account.account = Account{"Ann", "a@x", "Org"};
  EXPECT_EQ(load_text(R"({"account": ["Ann", "a@x", "Org"]})"), array_account);
}

TEST(SettingsFile, WritesTheExactPrettyForm) {
  TempDir tmp;
  Settings s;
  s.device = "3f9a";
  // The raw string holds single backslashes in memory; the expected text shows each one doubled by
  // JSON escaping.
  s.recents = {R"(C:\work\shop)"};
  auto data_dir = tmp.path() / "data" / "io.osprel.desktop";
  ASSERT_TRUE(write_settings_file(data_dir, s));
  // The comparison is byte for byte: key order, two-space indent, empty containers closed on the
  // same line and no newline after the last brace. Changing any of these changes the file format.
  const std::string expected = R"({
  "language": "",
  "theme": "",
  "model": "",
  "mode": "ask",
  "recents": [
    "C:\\work\\shop"
  ],
  "account": null,
  "device": "3f9a",
  "trustedMcp": {},
  "sandbox": true,
  "disabledPlugins": []
})";
  EXPECT_EQ(tmp.read("data/io.osprel.desktop/settings.json"), expected);
  EXPECT_EQ(load_settings(data_dir), s);

  // Nested values, read back unchanged; an unknown key is dropped on write.
  tmp.write("data/io.osprel.desktop/settings.json", R"({"zoom": 2, "theme": "dark"})");
  // Loading first carries "theme" over into the next write, while "zoom" has no place in Settings
  // and so is lost.
  s = load_settings(data_dir);
  s.account = Account{"Ann \"A\"", "a@x", "Org"};
  s.trusted_mcp = {{"C:\\w", "h"}};
  s.disabled_plugins = {"p"};
  s.mode = Mode::Auto;
  ASSERT_TRUE(write_settings_file(data_dir, s));
  EXPECT_EQ(tmp.read("data/io.osprel.desktop/settings.json"), R"({
  "language": "",
  "theme": "dark",
  "model": "",
  "mode": "auto",
  "recents": [],
  "account": {
    "name": "Ann \"A\"",
    "email": "a@x",
    "organization": "Org"
  },
  "device": "",
  "trustedMcp": {
    "C:\\w": "h"
  },
  "sandbox": true,
  "disabledPlugins": [
    "p"
  ]
})");
  EXPECT_EQ(load_settings(data_dir), s);
  EXPECT_EQ(settings_to_compact(s),
            R"({"language":"","theme":"dark","model":"","mode":"auto","recents":[],)"
            R"("account":{"name":"Ann \"A\"","email":"a@x","organization":"Org"},"device":"",)"
            R"("trustedMcp":{"C:\\w":"h"},"sandbox":true,"disabledPlugins":["p"]})");
  auto value = settings_to_json(Settings{});
  // Ten members means that unset values are still present: a missing account is a null member, not
  // an absent key.
  EXPECT_EQ(value.size(), 10u);
  EXPECT_TRUE(value["account"].is_null());
  EXPECT_TRUE(value["trustedMcp"].is_object());
  EXPECT_EQ(value["sandbox"], true);
}

TEST(SettingsPatchReader, Table) {
  // Pass only valid JSON here: EXPECT_TRUE records a failure but does not stop the lambda before
  // it uses *node. ASSERT_TRUE cannot replace it, as it returns void and the lambda returns a
  // value.
  auto read = [](const std::string& text) {
    auto node = json::parse(text);
    EXPECT_TRUE(node) << text;
    return read_settings_patch(*node);
  };
  SettingsPatch sandbox_off;
  sandbox_off.sandbox = false;
  SettingsPatch plan;
  plan.mode = Mode::Plan;
  // An empty string is a value to store and differs from a field that is not set.
  plan.language = "";
  EXPECT_EQ(*read(R"({"sandbox": false})"), sandbox_off);
  // Null in a patch equals leaving the key out, unlike in the file, where a null model counts as
  // damage.
  EXPECT_EQ(*read(R"({"model": null, "theme": null, "other": 1})"), SettingsPatch{});
  EXPECT_EQ(*read(R"({"mode": "plan", "language": ""})"), plan);

  // Columns count from 1 and point at the start of the value: in {"mode": "fast"} the opening
  // quote of "fast" is character 10.
  EXPECT_EQ(read(R"({"mode": "fast"})").error().message,
            "unknown variant `fast`, expected one of `ask`, `acceptEdits`, `plan`, `auto` at line "
            "1 column 10");
  EXPECT_EQ(read(R"({"sandbox": "no"})").error().message,
            "invalid type: string \"no\", expected a boolean at line 1 column 13");
  EXPECT_FALSE(read(R"({"theme": 1})"));
  EXPECT_FALSE(read(R"([])"));

  // Mode names match by exact case, so "Auto" is refused although "auto" is valid.
  auto mode = json::parse(R"("Auto")");
  EXPECT_FALSE(parse_mode(*mode));
  mode = json::parse(R"("acceptEdits")");
  EXPECT_EQ(parse_mode(*mode), Mode::AcceptEdits);
}

TEST(SettingsUpdates, RecentsPluginsPatchAndAccount) {
  TempDir tmp;
  SettingsState state(tmp.path(), load_settings(tmp.path()));

  // Thirteen projects against a limit of 12 push out "/p0". Recording "/p5" again then moves it to
  // the front without dropping another entry, giving p5, p12, p11 and so on down to p1.
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(record_recent_project(state, "/p" + std::to_string(i)));
  auto s = record_recent_project(state, "/p5");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->recents.size(), 12u);
  EXPECT_EQ(s->recents.front(), "/p5");
  EXPECT_EQ(s->recents[1], "/p12");
  EXPECT_EQ(s->recents.back(), "/p1");  // "/p0" pushed out
  EXPECT_EQ(std::count(s->recents.begin(), s->recents.end(), "/p5"), 1);

  // Two spellings of one folder are recorded under its canonical path once.
  fs::create_directories(tmp.path() / "proj");
  // fs::canonical needs an existing folder, hence the create_directories above. Both spellings
  // reduce to one string, and "/p5" in second place shows that the repeat added no entry.
  for (auto spelling : {tmp.path() / "proj", tmp.path() / "proj" / ".." / "proj" / ""}) {
    s = record_recent_project(state, fs::canonical(spelling).string());
  }
  EXPECT_EQ(s->recents[0], fs::canonical(tmp.path() / "proj").string());
  EXPECT_EQ(s->recents[1], "/p5");

  ASSERT_TRUE(store_plugin_enabled(state, "lint", false));
  ASSERT_TRUE(store_plugin_enabled(state, "fmt", false));
  // Disabling "lint" twice must leave a single entry for it.
  s = store_plugin_enabled(state, "lint", false);
  EXPECT_EQ(s->disabled_plugins, (std::vector<std::string>{"fmt", "lint"}));
  s = store_plugin_enabled(state, "fmt", true);
  EXPECT_EQ(s->disabled_plugins, (std::vector<std::string>{"lint"}));
  s = forget_disabled_plugin(state, "lint");
  EXPECT_TRUE(s->disabled_plugins.empty());

  SettingsPatch patch;
  patch.sandbox = false;
  patch.mode = Mode::Plan;
  s = save_settings_patch(state, patch);
  EXPECT_FALSE(s->sandbox);
  EXPECT_EQ(s->mode, Mode::Plan);
  // The patch left theme unset, so the stored value stays as it was.
  EXPECT_EQ(s->theme, "");

  ASSERT_TRUE(store_mcp_trust(state, "C:\\w", "h1"));
  // Trust is kept per folder, and a new hash replaces the old one.
  s = store_mcp_trust(state, "C:\\w", "h2");
  EXPECT_EQ(s->trusted_mcp, (std::map<std::string, std::string>{{"C:\\w", "h2"}}));

  auto tag = new_device_tag();
  EXPECT_EQ(tag.size(), 4u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(save_device_tag(state, tag));
  ASSERT_TRUE(save_account(state, Account{"Ann", "a@x", ""}));
  s = remove_account(state);
  EXPECT_FALSE(s->account);
  // The device tag belongs to the installation state, not to the account, so removing the account
  // must leave it.
  EXPECT_EQ(s->device, tag);

  // Memory, the copy and the file agree.
  EXPECT_EQ(current_settings(state), *s);
  EXPECT_EQ(load_settings(tmp.path()), *s);
  EXPECT_EQ(sessions_dir(tmp.path()), tmp.path() / "sessions");
  // sessions_dir only works out the path; asking for it must not create the folder.
  EXPECT_FALSE(fs::exists(tmp.path() / "sessions"));
}

TEST(SettingsUpdates, LeftoverTemporaryFileLeavesThePreviousFile) {
  TempDir tmp;
  SettingsState state(tmp.path(), Settings{});
  SettingsPatch patch;
  patch.model = "m1";
  ASSERT_TRUE(save_settings_patch(state, patch));
  // A writer that died mid-write leaves only its half-written temporary file.
  tmp.write(".settings.json.tmp-dead", "{\"model\": \"m2\", \"the");
  // The loader reads settings.json alone, so the leftover neither replaces nor spoils the stored
  // "m1". The save that follows must also succeed with the leftover still there.
  EXPECT_EQ(load_settings(tmp.path()).model, "m1");
  patch.model = "m3";
  ASSERT_TRUE(save_settings_patch(state, patch));
  EXPECT_EQ(load_settings(tmp.path()).model, "m3");
}

TEST(SettingsUpdates, PoisonedLockRefusesUpdatesAndReadsDefaults) {
  TempDir tmp;
  Settings initial;
  initial.theme = "dark";
  SettingsState state(tmp.path(), initial);
  EXPECT_THROW(update_settings(state,
                               [](Settings& s) {
                                 // The change is made before the throw, so the state could hold a
                                 // half-finished value. The reads below must therefore show
                                 // neither "half" nor the initial "dark".
                                 s.theme = "half";
                                 throw std::runtime_error("boom");
                               }),
               std::runtime_error);
  EXPECT_EQ(current_settings(state), Settings{});
  auto refused = save_device_tag(state, "abcd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "poisoned lock: another task failed inside");
  // Neither the update that threw nor the refused one may reach the file.
  EXPECT_FALSE(fs::exists(tmp.path() / "settings.json"));
}
