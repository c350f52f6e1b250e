// bootstrap, save_settings, add_project, project_info, mcp_trust, open_url.

#include "app/settings_commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "stand_ins.hpp"
#include "support/app/test_transport.hpp"
#include "support/poison.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Calls the settings commands through a transport and checks the answer, the settings in memory
// with current_settings() and the stored file with load_settings(). A change is made in memory
// first and then written, so the two can differ after a failed write. Trust ties project_info to
// mcp_trust: the first reports a hash of the project's configuration, the second stores it under
// the project's path, and later calls of the first compare it with the files as they are then.
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

using testing::poison;

// EXPECT does not stop the helper, so after a refusal it still parses the text, which is then a
// JSON string and not an object.
json value_of(const Outcome& outcome) {
  EXPECT_TRUE(outcome.ok) << outcome.value.text;
  return json::parse(outcome.value.text);
}

Outcome rejected(std::string_view text) {
  return Outcome{false, JsonText::string(text)};
}

// Resolves links and dots as add_project does, so paths compare equal even where the temporary
// folder is reached through a link. Throws when the path does not exist.
std::string canonical_text(const std::filesystem::path& p) {
  return std::filesystem::canonical(p).string();
}

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Builds the object with the JSON library, so paths and addresses are escaped as needed.
  std::string args(std::string_view key, const std::string& text) {
    return json{{std::string(key), text}}.dump();
  }

  MemoryKeyStore keys;
  // The trailing slashes are there on purpose: bootstrap is expected to answer the address without
  // them.
  ScopedEnv site{"TARNIX_SITE", "http://localhost:4321///"};
  TempDir dir;
  TempDir projects;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  // The arguments after the program name become the launch request that bootstrap hands out. The
  // folders above have to exist first, because their paths are used here.
  TestTransport transport{
      make_app(dir.path(), {"tarnix-desktop", "--open", projects.path().string(), "--ask", "hi"}),
      HandlerOptions{shell, nullptr}};
  App& app = transport.app();
};

TEST_F(SettingsCommandsTest, BootstrapHandsTheLaunchRequestOutOnce) {
  json first = value_of(transport.call("bootstrap"));
  EXPECT_EQ(first, (json{{"openRequest", {{"project", projects.path().string()}, {"ask", "hi"}}},
                         {"settings", session::settings_to_json(session::Settings{})},
                         {"signedIn", false},
                         {"site", "http://localhost:4321"},
                         {"version", "0.2.0"}}));
  // The first call took the request out of the app, so reloading the front end does not open the
  // project and ask the question again.
  EXPECT_EQ(value_of(transport.call("bootstrap"))["openRequest"], nullptr);
}

TEST_F(SettingsCommandsTest, BootstrapCountsAnyStoredKeyAsSignedIn) {
  ASSERT_TRUE(session::store_api_key(""));
  EXPECT_EQ(value_of(transport.call("bootstrap"))["signedIn"], true);
}

TEST_F(SettingsCommandsTest, BootstrapWithPoisonedLocksGivesNoRequestAndDefaults) {
  // Makes the saved settings differ from the defaults, so the reply below shows which of the two
  // it holds.
  ASSERT_TRUE(transport.call("save_settings", R"({"patch":{"theme":"dark"}})").ok);
  poison(app.launch_request);
  poison(app.settings.settings);
  // Bootstrap still succeeds with both locks poisoned, so the front end can start.
  json reply = value_of(transport.call("bootstrap"));
  EXPECT_EQ(reply["openRequest"], nullptr);
  EXPECT_EQ(reply["settings"], session::settings_to_json(session::Settings{}));
}

TEST_F(SettingsCommandsTest, SaveSettingsAppliesThePatchAndStoresIt) {
  Outcome saved = transport.call(
      "save_settings", R"({"patch":{"language":"de","model":"","mode":"plan","sandbox":false}})");
  // Starts from the defaults, so the comparison also shows that fields outside the patch kept
  // their values.
  session::Settings expected;
  expected.language = "de";
  expected.mode = session::Mode::Plan;
  expected.sandbox = false;
  EXPECT_EQ(saved, (Outcome{true, JsonText::raw(session::settings_to_compact(expected))}));
  // Reads the file again, since the answer alone would not show that the change was stored.
  EXPECT_EQ(session::load_settings(dir.path()), expected);

  // An empty patch changes nothing and still answers the settings.
  EXPECT_EQ(transport.call("save_settings", R"({"patch":{"theme":null}})"), saved);

  // An unknown mode fails the argument check and changes nothing.
  Outcome bad = transport.call("save_settings", R"({"patch":{"language":"fr","mode":"yolo"}})");
  EXPECT_FALSE(bad.ok);
  // The language in the same patch was valid, but it is not applied either: a patch is taken as a
  // whole or not at all.
  EXPECT_EQ(current_settings(app), expected);
}

TEST_F(SettingsCommandsTest, FailedSettingsWriteRejectsButKeepsTheChange) {
  TempDir other;
  // The data folder would lie below a regular file, so it cannot be created and each write of the
  // settings fails.
  std::filesystem::path blocked = other.write("file", "") / "data";
  TestTransport t{make_app(blocked, {"tarnix-desktop"}), HandlerOptions{shell, nullptr}};
  Outcome saved = t.call("save_settings", R"({"patch":{"theme":"dark"}})");
  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.value.text, "null");
  // The change stays in memory for the running app although the command reported the failed write.
  EXPECT_EQ(current_settings(t.app()).theme, "dark");

  // Each of the three commands below changes the settings, so each has to take this lock and is
  // refused.
  poison(t.app().settings.settings);
  EXPECT_EQ(t.call("save_settings", R"({"patch":{"theme":"light"}})"), rejected(kPoisoned));
  EXPECT_EQ(t.call("add_project", args("path", projects.path().string())), rejected(kPoisoned));
  EXPECT_EQ(t.call("mcp_trust", R"({"project":"p","hash":"h"})"), rejected(kPoisoned));
}

TEST_F(SettingsCommandsTest, AddProjectKeepsTwelveCanonicalRecentsNewestFirst) {
  std::vector<std::string> folders;
  for (int i = 0; i < 13; ++i) {
    // Writing a file creates its folder, and parent_path() gives that folder back. The 13 folders
    // are one more than the list keeps.
    folders.push_back(
        canonical_text(projects.write("p" + std::to_string(i) + "/x", "").parent_path()));
  }
  for (const auto& folder : folders) {
    json reply = value_of(transport.call("add_project", args("path", folder)));
    EXPECT_EQ(reply["project"], folder);
  }
  // From the back: p12 down to p1. The oldest, p0, has dropped out.
  std::vector<std::string> newest(folders.rbegin(), folders.rbegin() + 12);
  EXPECT_EQ(current_settings(app).recents, newest);

  // Another spelling of a listed folder moves that one entry to the front.
  json again = value_of(transport.call("add_project", args("path", folders[5] + "/./")));
  EXPECT_EQ(again["project"], folders[5]);
  // Still 12 entries: p5 moved from its old place to the front, so no other folder was pushed out.
  ASSERT_EQ(again["recents"].size(), 12u);
  EXPECT_EQ(again["recents"][0], folders[5]);
  EXPECT_EQ(std::count(again["recents"].begin(), again["recents"].end(), folders[5]), 1);
  EXPECT_EQ(session::load_settings(dir.path()).recents, again["recents"]);
}

TEST_F(SettingsCommandsTest, AddProjectRefusesWhatIsNoProjectFolder) {
  EXPECT_EQ(transport.call("add_project", args("path", "/")),
            rejected("The root folder / cannot be used as a project. Choose a folder inside it."));
  EXPECT_EQ(transport.call("add_project", args("path", projects.write("f.txt", "").string())),
            rejected("The project path is not a folder."));
  // The path converts to a string by itself on POSIX systems, where std::filesystem::path holds a
  // std::string.
  Outcome missing = transport.call("add_project", args("path", projects.path() / "none"));
  EXPECT_FALSE(missing.ok);
  // The text is JSON, so it begins with a quotation mark. Only the start is compared, because the
  // system's reason follows.
  EXPECT_TRUE(missing.value.text.starts_with("\"Cannot open the project folder: "));
  // Refused paths must not end up in the list of recent projects.
  EXPECT_TRUE(current_settings(app).recents.empty());
}

TEST_F(SettingsCommandsTest, ProjectInfoDescribesTheProjectAndFollowsTrust) {
  const std::string project = projects.path().string();
  json plain = value_of(transport.call("project_info", args("project", project)));
  // A bare project has null or empty fields and no missing ones. The paths of the user's own files
  // are given even though neither file has been written.
  EXPECT_EQ(plain, (json{{"commands", json::array()},
                         {"hooks", 0},
                         {"instructions", nullptr},
                         {"mcpTrusted", false},
                         {"projectMcp", nullptr},
                         {"skills", json::array()},
                         {"userHooksFile", (dir.path() / "hooks.json").string()},
                         {"userMcpFile", (dir.path() / "mcp.json").string()}}));

  projects.write("AGENTS.md", "Be brief.");
  projects.write(".tarnix/commands/review.md", "# Review the change\nLook closely.");
  projects.write(".mcp.json", R"({"mcpServers":{"files":{"command":"files-server"}}})");
  // One hook, so the count can tell an untrusted project, with 0, from a trusted one, with 1.
  projects.write(".tarnix/hooks.json", R"({"hooks":{"Stop":[{"command":"echo done"}]}})");
  json untrusted = value_of(transport.call("project_info", args("project", project)));
  EXPECT_EQ(untrusted["instructions"], "AGENTS.md");
  ASSERT_EQ(untrusted["commands"].size(), 1u);
  EXPECT_EQ(untrusted["commands"][0]["name"], "review");
  EXPECT_EQ(untrusted["hooks"], 0);  // the project's hooks count only when trusted
  EXPECT_EQ(untrusted["mcpTrusted"], false);
  // Trusting needs this hash, so the consent is tied to the content that was reported and not to
  // the project alone.
  const std::string hash = untrusted["projectMcp"]["hash"];
  ASSERT_EQ(hash.size(), 64u);

  EXPECT_EQ(transport.call("mcp_trust", json{{"project", project}, {"hash", hash}}.dump()),
            (Outcome{true, JsonText::null()}));
  EXPECT_EQ(session::load_settings(dir.path()).trusted_mcp.at(project), hash);
  json trusted = value_of(transport.call("project_info", args("project", project)));
  EXPECT_EQ(trusted["mcpTrusted"], true);
  EXPECT_EQ(trusted["hooks"], 1);

  // Trust is kept under the text as passed: another spelling is not trusted.
  EXPECT_EQ(value_of(transport.call("project_info", args("project", project + "/")))["mcpTrusted"],
            false);

  // Any change of the files withdraws the trust.
  projects.write(".mcp.json", R"({"mcpServers":{"files":{"command":"files-server2"}}})");
  json changed = value_of(transport.call("project_info", args("project", project)));
  // Only .mcp.json was changed, yet the hooks stop counting too: one hash covers both files.
  EXPECT_EQ(changed["mcpTrusted"], false);
  EXPECT_EQ(changed["hooks"], 0);

  EXPECT_EQ(transport.call("project_info", args("project", "/")),
            rejected("The root folder / cannot be used as a project. Choose a folder inside it."));
}

TEST_F(SettingsCommandsTest, OpenUrlOpensOnlyWebAndMailLinks) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // none: refused
  };
  // The first case shows that scheme and host are put in lower case while path and query stay as
  // given; the shell gets this form and not the typed one.
  const Case cases[] = {
      {"HTTPS://Example.com/a?b=1", "https://example.com/a?b=1"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Read anew in each round, because the shell keeps the addresses of earlier cases. A refused
    // one must leave the count as it was.
    auto before = shell->opened().size();
    Outcome outcome = transport.call("open_url", args("url", c.url));
    if (c.opened) {
      EXPECT_EQ(outcome, (Outcome{true, JsonText::null()}));
      ASSERT_EQ(shell->opened().size(), before + 1);
      EXPECT_EQ(shell->opened().back(), *c.opened);
    } else {
      EXPECT_EQ(outcome, rejected("Only web and mail links can be opened."));
      EXPECT_EQ(shell->opened().size(), before);
    }
  }

  // The address passes the check this time, and the shell's own error text goes into the answer
  // unchanged.
  shell->fail_with("No handler for https.");
  EXPECT_EQ(transport.call("open_url", args("url", "https://example.com/")),
            rejected("No handler for https."));
}

}  // namespace
}  // namespace tarnix::app
