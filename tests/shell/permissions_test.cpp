/*
 * Checks which commands a window may call, first with the program's own permission table and then
 * with small configurations resolved on the spot. build_permission_authority() turns manifests and
 * capabilities into allowed and denied commands, and is_command_allowed() answers from those for a
 * window label, a page address and a command name. The expected grants are written out by hand, so
 * any widening of the real capability fails until the list here is changed too.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shell/app_config.hpp"

namespace tarnix::shell {
namespace {

constexpr std::string_view kPage = "tarnix://localhost/index.html";

// What the capability of the window main resolves to, by area.
std::vector<std::string> expected_allowed() {
  // Areas are named as in command names, without the "core:" prefix that the manifests put before
  // some of them. The lists add up to the 105 commands that the tests count.
  const std::vector<std::pair<std::string, std::vector<std::string>>> areas = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "shell_version", "supports_multiple_windows", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory", "resolve_external_bin"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
        "set_show_menu_on_left_click", "set_show_menu_on_right_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible", "show_menu"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::vector<std::string> keys;
  for (const auto& [area, commands] : areas) {
    // The area "event" and the command "listen" give the key "plugin:event|listen".
    for (const auto& c : commands) keys.push_back("plugin:" + area + "|" + c);
  }
  return keys;
}

TEST(PermissionTable, ResolvesToTheGrantedCommandsForMainOnly) {
  const PermissionAuthority& a = permission_authority();
  EXPECT_EQ(a.manifests.size(), 14u);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : a.allowed) {
    keys.push_back(key);
    // Exactly one grant per command; the test must stop otherwise, because the next lines read
    // grants[0].
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].context, ExecutionContext::local) << key;
    EXPECT_EQ(grants[0].windows, "main") << key;
  }
  auto expected = expected_allowed();
  EXPECT_EQ(expected.size(), 105u);
  std::sort(expected.begin(), expected.end());
  // Only the expected list is sorted, so this also relies on the table handing out its keys in
  // ascending order. Comparing whole lists finds extra commands as well as missing ones.
  EXPECT_EQ(keys, expected);
  // Commands that are not granted are refused because they have no entry, not because a denial
  // names them.
  EXPECT_TRUE(a.denied.empty());
}

// Each manifest describes every command of its area, granted or not: an
// allow and a deny permission per command (the dialog's ask and confirm
// stand for message), the opener's one scope besides.
TEST(PermissionTable, TheManifestsDescribeEveryCommandOfTheirArea) {
  // Each pair is the number of permissions and the size of the default set. The dialog has 5
  // commands and so 10 permissions; the opener has 3 commands and a scope, which makes 7. "core"
  // has no permissions of its own, and its 9 defaults match the number of "core:" areas.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> sizes = {
      {"core", {0, 9}},           {"core:app", {36, 8}},   {"core:event", {8, 4}},
      {"core:image", {10, 5}},    {"core:menu", {44, 22}}, {"core:path", {18, 9}},
      {"core:resources", {2, 1}}, {"core:tray", {32, 16}}, {"core:webview", {36, 4}},
      {"core:window", {158, 28}}, {"dialog", {10, 3}},     {"opener", {7, 3}},
      {"process", {4, 2}},        {"updater", {8, 4}},
  };
  const PermissionAuthority& a = permission_authority();
  std::size_t total = 0;
  for (const auto& [area, manifest] : a.manifests) {
    // An unknown area ends the test here, before at() would throw. An area missing from the
    // manifests never enters this loop; the total below catches it, unless it has no permissions,
    // as with "core".
    ASSERT_TRUE(sizes.contains(area)) << area;
    EXPECT_EQ(manifest.permissions.size(), sizes.at(area).first) << area;
    EXPECT_EQ(manifest.default_set.size(), sizes.at(area).second) << area;
    total += manifest.permissions.size();
  }
  EXPECT_EQ(total, 373u);
  // These exist in the manifest although the capability does not grant them, so being described
  // must not be mistaken for being allowed.
  for (const char* id : {"allow-set-title", "deny-set-title", "allow-close", "allow-set-size"}) {
    EXPECT_TRUE(a.manifests.at("core:window").permissions.contains(id)) << id;
  }
}

TEST(PermissionTable, EveryGrantedCommandRunsOnlyFromMainAtTheOwnOrigin) {
  const PermissionAuthority& a = permission_authority();
  // Each refused call changes one thing against the allowed one, either the window or the page, so
  // neither condition can stand in for the other.
  for (const auto& key : expected_allowed()) {
    EXPECT_TRUE(is_command_allowed(a, "main", kPage, key)) << key;
    EXPECT_FALSE(is_command_allowed(a, "other", kPage, key)) << key;
    EXPECT_FALSE(is_command_allowed(a, "main", "https://osprel.com/index.html", key)) << key;
    // The development address is the own origin only in a development build.
    EXPECT_EQ(is_command_allowed(a, "main", "http://localhost:1430/", key),
              kDevelopmentBuild == Development::Yes)
        << key;
  }
}

TEST(PermissionTable, RefusesWhatIsNotGranted) {
  const PermissionAuthority& a = permission_authority();
  // The first rows are real commands without a grant; ask and confirm are among them because their
  // permissions stand for message. The later rows are near misses of a granted name: an unknown
  // area, an empty or absent command, the manifest's "core:" prefix, a trailing space and a
  // capital letter. Names are matched exactly, with no trimming or folding.
  const char* refused[] = {
      "plugin:process|exit",
      "plugin:opener|open_url",
      "plugin:opener|open_path",
      "plugin:opener|reveal_item_in_dir",
      "plugin:dialog|ask",
      "plugin:dialog|confirm",
      "plugin:window|set_title",
      "plugin:window|set_size",
      "plugin:window|set_position",
      "plugin:window|close",
      "plugin:webview|set_webview_size",
      "plugin:unknown|listen",
      "plugin:event|",
      "plugin:event",
      "plugin:core:event|listen",
      "plugin:event|listen ",
      "plugin:Event|listen",
  };
  for (const char* command : refused) {
    EXPECT_FALSE(is_command_allowed(a, "main", kPage, command)) << command;
  }
  // The same text reaches the page in the bridge's refusals, so rewording it changes what the
  // front end sees.
  EXPECT_EQ(command_not_allowed("plugin:process|exit").message,
            "Command plugin:process|exit not allowed by ACL");
}

TEST(PermissionTable, ApplicationCommandsNeedNoEntryButOnlyMainAtTheOwnOrigin) {
  const PermissionAuthority& a = permission_authority();
  // Names without "plugin:" are application commands. The permission check does not know which of
  // them exist, so even "no_such_command" passes here and is left for the dispatcher to refuse.
  for (const char* command : {"send_message", "bootstrap", "term_write", "no_such_command"}) {
    EXPECT_TRUE(is_command_allowed(a, "main", kPage, command)) << command;
    // The label has to match as a whole: "main2" starts with the granted name and is still
    // refused, as is an empty label.
    EXPECT_FALSE(is_command_allowed(a, "main2", kPage, command)) << command;
    EXPECT_FALSE(is_command_allowed(a, "", kPage, command)) << command;
    EXPECT_FALSE(is_command_allowed(a, "main", "file:///tmp/x.html", command)) << command;
    EXPECT_FALSE(is_command_allowed(a, "main", "not a url", command)) << command;
  }
}

// The two default sets refer to each other: core:default contains core:window:default, which
// contains core:default again, so resolving them has to stop at a set it has already visited.
// runAs makes the permission for ask stand for message, and close belongs to no default set.
constexpr std::string_view kManifests = R"({
  "core": {"commands": [], "default": ["core:window:default"]},
  "core:window": {"commands": ["title", "close"], "default": ["allow-title", "core:default"]},
  "dialog": {"commands": ["ask", "message"], "runAs": {"ask": "message"}, "default": []}
})";

TEST(PermissionResolution, DefaultsNestDenialsWinAndWindowsAreGlobs) {
  // core:default leads to core:window:default and so to title. close is both allowed and denied,
  // and the denial wins although it is listed second. allow-ask grants message and leaves ask
  // itself refused.
  auto a = build_permission_authority(kManifests, {R"({"identifier": "tools", "local": true,
      "windows": ["tool-*"],
      "permissions": ["core:default", "core:window:allow-close", "core:window:deny-close",
                      "dialog:allow-ask"]})"});
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_TRUE(is_command_allowed(*a, "tool-1", kPage, "plugin:window|title"));
  EXPECT_TRUE(is_command_allowed(*a, "tool-1", kPage, "plugin:dialog|message"));
  EXPECT_FALSE(is_command_allowed(*a, "tool-1", kPage, "plugin:dialog|ask"));
  EXPECT_FALSE(is_command_allowed(*a, "tool-1", kPage, "plugin:window|close"));
  EXPECT_FALSE(is_command_allowed(*a, "main", kPage, "plugin:window|title"));
  // The star also matches nothing, so "tool-" fits "tool-*" while "tool" lacks the hyphen.
  // Application commands follow the capability's window patterns as well, not a fixed label.
  EXPECT_TRUE(is_command_allowed(*a, "tool-", kPage, "send_message"));
  EXPECT_FALSE(is_command_allowed(*a, "tool", kPage, "send_message"));
}

TEST(PermissionResolution, RemoteCapabilitiesGrantNothing) {
  // The capability resolves without an error and its pattern matches each window, yet with "local"
  // false it opens nothing: no plugin command for the own page or a foreign one, and no
  // application command either.
  auto a = build_permission_authority(kManifests, {R"({"identifier": "web", "local": false,
      "windows": ["*"], "permissions": ["core:default"]})"});
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_FALSE(is_command_allowed(*a, "main", kPage, "plugin:window|title"));
  EXPECT_FALSE(is_command_allowed(*a, "main", "https://osprel.com/", "plugin:window|title"));
  EXPECT_FALSE(is_command_allowed(*a, "main", kPage, "send_message"));
}

TEST(PermissionResolution, UnknownReferencesFail) {
  struct Case {
    const char* permission;
    const char* error;
  };
  // The rows fail at different stages: an area without a manifest, a known area without that
  // permission, and a name with no area at all. In the second row the area is "core:window", so
  // the permission is what follows the last colon. A misspelt permission therefore fails the whole
  // resolution and is not silently skipped.
  const Case cases[] = {
      {"menu:default", "unknown permission area `menu`"},
      {"core:window:allow-set-title", "unknown permission `core:window:allow-set-title`"},
      {"default", "permission `default` names no area"},
  };
  for (const auto& c : cases) {
    // The raw literal ends just after the opening quote of the permission, and the last piece
    // closes the quote, the list and the object.
    std::string capability = std::string(R"({"identifier": "x", "local": true, "windows": ["main"],
        "permissions": [")") +
                             c.permission + "\"]}";
    auto a = build_permission_authority(kManifests, {capability});
    // The test must stop if the resolution succeeded, because only a failed result has an error to
    // read below.
    ASSERT_FALSE(a) << c.permission;
    EXPECT_EQ(a.error().message, c.error);
  }
}

}  // namespace
}  // namespace tarnix::shell
