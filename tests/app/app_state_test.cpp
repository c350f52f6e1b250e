/*
 * Checks how command-line arguments become an OpenRequest and how make_app combines them with the
 * settings stored in a folder. The parsing tests run against real folders in a TempDir, because a
 * folder that does not exist is dropped from the request. The make_app tests write or omit the
 * settings file first, then read the state back through current_settings and the locked fields.
 * The last test poisons the settings lock and shows that reading and changing the settings then
 * behave differently.
 */
#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "session/settings.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Counts pieces, not bytes: 8000 copies of the two-byte é make 16000 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ParseLaunchArgs, Cases) {
  TempDir dir;
  const std::string folder = dir.path().string();
  // Only the path is formed; nothing is created there.
  const std::string missing = (dir.path() / "missing").string();
  const std::string file = dir.write("file.txt", "x").string();
  const std::string e_acute = "\xC3\xA9";

  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::optional<OpenRequest> expected;
  };
  // Each option is judged on its own: a missing folder is dropped while the question beside it
  // survives, and a request with neither part is no request at all. A rejected first --open is not
  // made up for by a valid second one. The limit for --ask counts characters, so 9000 letters
  // shrink to 8000 while 8000 two-byte characters pass uncut.
  const std::vector<Case> cases = {
      {"no options", {"tarnix-desktop"}, std::nullopt},
      {"missing folder with ask",
       {"tarnix-desktop", "--open", missing, "--ask", "hello"},
       OpenRequest{std::nullopt, "hello"}},
      {"folder only", {"tarnix-desktop", "--open", folder}, OpenRequest{folder, std::nullopt}},
      {"a file is not a folder", {"tarnix-desktop", "--open", file}, std::nullopt},
      {"only the first --open counts",
       {"tarnix-desktop", "--open", missing, "--open", folder},
       std::nullopt},
      {"upper case is an ordinary argument", {"tarnix-desktop", "--OPEN", folder}, std::nullopt},
      {"--open without a value", {"tarnix-desktop", "--open"}, std::nullopt},
      {"--ask as the last argument", {"tarnix-desktop", "--ask"}, std::nullopt},
      {"options found independently",
       {"tarnix-desktop", "--ask", "--open", folder},
       OpenRequest{folder, "--open"}},
      {"ask cut to 8000 characters",
       {"tarnix-desktop", "--ask", repeat("a", 9000)},
       OpenRequest{std::nullopt, repeat("a", 8000)}},
      {"8000 multi-byte characters stay whole",
       {"tarnix-desktop", "--ask", repeat(e_acute, 8000)},
       OpenRequest{std::nullopt, repeat(e_acute, 8000)}},
      {"text that is not UTF-8 is decoded with replacement",
       {"tarnix-desktop", "--ask", "a\xFF"},
       OpenRequest{std::nullopt, "a\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_launch_args(c.args), c.expected) << c.label;
  }
}

TEST(ParseLaunchArgs, ASecondLaunchsRelativeFolderIsTakenInItsWorkingFolder) {
  TempDir dir;
  const fs::path cwd = dir.path() / "home" / "a";
  fs::create_directories(cwd / "proj");
  // Both targets must exist, since a resolved path that is no folder would be dropped.
  fs::create_directories(dir.path() / "home" / "b" / "c");
  const std::string a = cwd.string();
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<OpenRequest> expected;
  };
  // The expected paths are normalised: "." gives the working folder without a trailing dot, and
  // "../b/./c" taken from home/a gives home/b/c.
  const Case cases[] = {
      {{"p", "--open", "proj", "--ask", "hi"}, OpenRequest{a + "/proj", "hi"}},
      {{"p", "--open", "."}, OpenRequest{a, std::nullopt}},
      {{"p", "--open", "../b/./c"}, OpenRequest{(dir.path() / "home/b/c").string(), std::nullopt}},
      {{"p", "--open", a}, OpenRequest{a, std::nullopt}},
      {{"p", "--open", "missing", "--open", "proj"}, std::nullopt},
      // The options are read first, as at the first launch: "--ask" is no folder.
      {{"p", "--open", "--ask", "hi"}, OpenRequest{std::nullopt, "hi"}},
      {{"p", "--ask", "--open", "proj"}, OpenRequest{a + "/proj", "--open"}},
      {{"--open", "proj"}, std::nullopt},  // the program path is never an option
  };
  for (const Case& c : cases) {
    // Each row has at least two arguments, which at(1) relies on for the label.
    EXPECT_EQ(parse_launch_args(c.args, cwd), c.expected) << c.args.at(1) << " " << c.args.back();
  }
}

TEST(OpenRequestJson, ProjectThenAsk) {
  // Compared as text to pin the order, project before ask; a nlohmann::json object would sort ask
  // first. An absent part is written as null, not left out.
  EXPECT_EQ(open_request_to_json_text({"/p", std::nullopt}), R"({"project":"/p","ask":null})");
  EXPECT_EQ(open_request_to_json({std::nullopt, "hi"}),
            (nlohmann::json{{"project", nullptr}, {"ask", "hi"}}));
}

TEST(MakeApp, LoadsSettingsAndKeepsTheLaunchRequest) {
  TempDir dir;
  session::Settings stored;
  stored.language = "fr";
  stored.sandbox = false;
  ASSERT_TRUE(session::write_settings_file(dir.path(), stored));

  auto app = make_app(dir.path(), {"tarnix-desktop", "--ask", "hi"});
  EXPECT_EQ(current_settings(*app), stored);
  EXPECT_EQ(sessions_dir(*app), dir.path() / "sessions");
  // The fallbacks given to read_or here and below differ from the expected values, so a match
  // proves that the stored value was read. The model list, for example, must be empty although its
  // fallback has an entry.
  EXPECT_EQ(app->launch_request.read_or(std::nullopt), (OpenRequest{std::nullopt, "hi"}));
  EXPECT_TRUE(app->model_list.read_or({{1}}).empty());
}

TEST(MakeApp, MissingSettingsGiveTheDefaults) {
  TempDir dir;
  auto app = make_app(dir.path(), {"tarnix-desktop"});
  EXPECT_EQ(current_settings(*app), session::Settings{});
  EXPECT_FALSE(app->launch_request.read_or(OpenRequest{}).has_value());
}

TEST(CurrentSettings, PoisonedLockGivesTheDefaults) {
  TempDir dir;
  auto app = make_app(dir.path(), {"tarnix-desktop"});
  // Moves the stored settings away from the defaults, so that the defaults read further down
  // cannot be mistaken for the stored values.
  ASSERT_TRUE(
      session::update_settings(app->settings, [](session::Settings& s) { s.theme = "dark"; }));
  try {
    // The guard must still be alive when the exception leaves the block; its release during
    // unwinding is what poisons the lock.
    auto held = app->settings.settings.lock();
    throw std::runtime_error("failure while holding the settings");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(current_settings(*app), session::Settings{});
  // Reading falls back to the defaults, but a change is refused with an error, even one that
  // alters nothing.
  auto changed = session::update_settings(app->settings, [](session::Settings&) {});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tarnix::app
