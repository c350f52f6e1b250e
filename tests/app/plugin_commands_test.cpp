// The plugin commands against real folders, and against the real git
// cloning a bare repository on this machine that an https address stands for.

#include "app/plugin_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "extensions/plugins.hpp"
#include "git/runner.hpp"
#include "support/app/test_transport.hpp"
#include "support/isolated_git.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Installs, lists, enables and removes plugins through a TestTransport, with temporary folders for
// each side: source is what a folder install reads, remote holds bare repositories, and data
// receives the plugins and settings. For installs from an address, publish turns a folder into a
// bare repository, and a git configuration rewrites the https address to it, so no network is
// used. The tests compare a command's answer with the listing, the disabled names in memory with
// those on disk, and count staging folders to see that nothing is left behind.
class PluginCommandsTest : public ::testing::Test {
 protected:
  PluginCommandsTest() {
    // https://plugins.example/ stands for the folder `remote`.
    config.write("gitconfig", "[url \"file://" + (remote.path() / "").string() +
                                  "\"]\n\tinsteadOf = https://plugins.example/\n");
  }

  Outcome install(const std::string& source) {
    return transport.call("plugin_install", json{{"source", source}}.dump());
  }
  // For installs expected to succeed; gives the plugin's description as the command answered it.
  json installed(const std::string& source) {
    Outcome o = install(source);
    EXPECT_TRUE(o.ok) << o.value.text;
    return json::parse(o.value.text);
  }
  json listed() {
    Outcome o = transport.call("plugins");
    EXPECT_TRUE(o.ok);
    return json::parse(o.value.text);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const json& p : listed()) out.push_back(p["name"]);
    return out;
  }
  Outcome enable(const std::string& name, bool enabled) {
    return transport.call("plugin_enable", json{{"name", name}, {"enabled", enabled}}.dump());
  }
  // Reads the settings the app holds in memory. Tests that care about the file call load_settings
  // beside it, and the two can differ after a failed write.
  std::vector<std::string> disabled() { return current_settings(app).disabled_plugins; }
  // What the plugins folder holds besides the plugins: staging folders.
  std::size_t leftovers() {
    std::size_t n = 0;
    // With the error code, a plugins folder that does not exist yet gives no entries instead of an
    // exception, so the count is 0.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(extensions::plugins_dir(data.path()), ec)) {
      n += e.path().filename().native().starts_with(".staging-");
    }
    return n;
  }
  // Returns nothing because a fatal assertion needs a void function. It ends only this helper, so
  // a failed step does not stop the caller.
  void git(const fs::path& folder, const git::Arguments& arguments) {
    auto out = git::run_git(folder, arguments);
    ASSERT_TRUE(out) << out.error().message;
  }
  // A bare repository remote/NAME.git holding the files of `tree`.
  void publish(const std::string& name, const TempDir& tree) {
    // The tree becomes a repository with one commit before it is cloned, and the address to
    // install from then ends in the name given here plus ".git".
    git(tree.path(), {"init", "-q", "-b", "main"});
    git(tree.path(), {"add", "-A"});
    git(tree.path(), {"commit", "-q", "-m", "plugin"});
    git(remote.path(), {"clone", "-q", "--bare", tree.path().string(), name + ".git"});
  }
  static Outcome rejected(std::string_view text) { return {false, JsonText::string(text)}; }

  TempDir data;
  TempDir source;
  TempDir remote;
  TempDir config;
  // Needs config's path, so it has to stay below config. The file itself is written later, in the
  // constructor body, which is early enough because no git command runs before that.
  tarnix::testing::IsolatedGit git_{(config.path() / "gitconfig").c_str()};
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
  App& app = transport.app();
};

TEST_F(PluginCommandsTest, InstallsFromAFolderUnderTheManifestsName) {
  source.write("tarnix-plugin.json", R"({"name":"Code Review","description":"d","version":"1.0"})");
  source.write("commands/review.md", "Review.");
  // Makes the source look like a checkout, to show below that a folder install leaves the git
  // folder out.
  source.write(".git/HEAD", "ref: refs/heads/main\n");
  // The slash and blank at the end are part of the test: they are dropped before the folder is
  // looked up.
  const json plugin = installed(source.path().string() + "/ ");
  // The manifest's "Code Review" decides the folder name, in its cleaned form, and not the name of
  // the source folder.
  const fs::path folder = extensions::plugins_dir(data.path()) / "code-review";
  EXPECT_EQ(plugin, (json{{"name", "code-review"},
                          {"description", "d"},
                          {"version", "1.0"},
                          {"dir", folder.string()},
                          {"enabled", true},
                          {"parts", {"commands"}}}));
  EXPECT_TRUE(fs::exists(folder / "commands/review.md"));
  EXPECT_FALSE(fs::exists(folder / ".git"));
  // The listing must give exactly the object the install answered with.
  EXPECT_EQ(listed(), json::array({plugin}));

  EXPECT_EQ(install(source.path().string()),
            rejected("A plugin named code-review is already installed. Remove it first."));
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PluginCommandsTest, InstallsFromAnHttpsGitAddress) {
  TempDir tree;
  // There is no manifest here, so the name has to come from the address: its last part without the
  // slash and ".git".
  tree.write("hooks.json", R"({"hooks":{}})");
  publish("lint-rules", tree);
  const json plugin = installed("https://plugins.example/lint-rules.git/");
  EXPECT_EQ(plugin["name"], "lint-rules");
  EXPECT_EQ(plugin["parts"], json({"hooks"}));
  // A clone keeps its git folder.
  EXPECT_TRUE(fs::is_directory(extensions::plugins_dir(data.path()) / "lint-rules" / ".git"));

  Outcome missing = install("https://plugins.example/missing.git");
  EXPECT_FALSE(missing.ok);
  // The answer carries git's own message, so only the repository's name is looked for in it.
  EXPECT_NE(missing.value.text.find("missing.git"), std::string::npos) << missing.value.text;
  {
    // Hides git from the program lookup until the end of this block, where the old value comes
    // back.
    ScopedEnv no_git("PATH", "/nonexistent");
    Outcome no = install("https://plugins.example/lint-rules.git");
    EXPECT_FALSE(no.ok);
    EXPECT_TRUE(json::parse(no.value.text)
                    .get<std::string>()
                    .starts_with("Git is needed to install from an address: "))
        << no.value.text;
  }
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(PluginCommandsTest, InstallRefusalsLeaveNoStagingFolder) {
  const std::string kChoose = "Choose a folder or an https Git address.";
  // The scheme is matched in lower case only, so this is taken for a folder path, and no such
  // folder exists.
  EXPECT_EQ(install("HTTPS://plugins.example/lint-rules.git"), rejected(kChoose));
  EXPECT_EQ(install((source.path() / "missing").string()), rejected(kChoose));

  // A folder is a plugin only if it brings at least one usable part; a readme alone is none.
  source.write("README.md", "nothing to offer");
  EXPECT_EQ(install(source.path().string()),
            rejected("That folder has no commands, skills, hooks or MCP servers."));

  // An MCP file, even an empty one, counts as a part, so this install gets past the previous
  // refusal and fails on the empty name instead.
  source.write(".mcp.json", "{}");
  source.write("tarnix-plugin.json", R"({"name":""})");
  EXPECT_EQ(install(source.path().string()), rejected("That plugin has no usable name."));

  // 25 MB in one file (sparse, so quick to make).
  fs::remove(source.path() / "tarnix-plugin.json");
  // The manifest was removed first, so that the size is what stops this install and not the name.
  fs::resize_file(source.write("big.bin", ""), 25'000'000);
  EXPECT_EQ(install(source.path().string()), rejected("That folder is too large to be a plugin."));

  // Checked after all five refusals, so a folder left by any one of them would be counted.
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_EQ(listed(), json::array());
}

TEST_F(PluginCommandsTest, AStagingFolderIsNeverListed) {
  const fs::path plugins = extensions::plugins_dir(data.path());
  // Holds a commands folder, so by its contents it would pass as a plugin; only its name keeps it
  // out of the list.
  fs::create_directories(plugins / ".staging-0123456789abcdef0123456789abcdef" / "commands");
  // A manifest without any part is not listed either, while an empty skills folder is enough for
  // "real".
  fs::create_directories(plugins / "only-manifest");
  std::ofstream(plugins / "only-manifest" / "tarnix-plugin.json") << "{}";
  fs::create_directories(plugins / "real" / "skills");
  EXPECT_EQ(names(), std::vector<std::string>{"real"});
}

TEST_F(PluginCommandsTest, EnableKeepsOneEntryPerDisabledNameAndRemoveForgetsIt) {
  source.write("skills/s/SKILL.md", "---\nname: s\n---\n");
  installed(source.path().string());
  // Without a manifest the plugin is named after its folder, so the test derives the expected name
  // from the temporary folder with the same cleaning function.
  const std::string name = fs::canonical(source.path()).filename().string();
  const std::string plugin = extensions::plugin_folder_name(name).value();

  EXPECT_EQ(enable(plugin, false), (Outcome{true, JsonText::null()}));
  // Disabling twice must not add a second entry, and a name that is not installed is accepted and
  // remembered.
  EXPECT_EQ(enable(plugin, false).ok, true);
  EXPECT_EQ(enable("not-installed", false).ok, true);
  EXPECT_EQ(disabled(), (std::vector<std::string>{plugin, "not-installed"}));
  EXPECT_EQ(listed()[0]["enabled"], false);
  EXPECT_EQ(session::load_settings(data.path()).disabled_plugins, disabled());

  // No installed plugin has this name, and the refusal leaves the settings as they are.
  EXPECT_EQ(transport.call("plugin_remove", json{{"name", "My-Plugin"}}.dump()),
            rejected("Unknown plugin."));
  EXPECT_EQ(transport.call("plugin_remove", json{{"name", plugin}}.dump()),
            (Outcome{true, JsonText::null()}));
  EXPECT_EQ(listed(), json::array());
  // Removal also drops that plugin's disabled entry, so a later install under the same name starts
  // enabled. The other name stays.
  EXPECT_EQ(disabled(), std::vector<std::string>{"not-installed"});

  EXPECT_TRUE(enable("not-installed", true).ok);
  EXPECT_EQ(session::load_settings(data.path()).disabled_plugins, std::vector<std::string>{});
}

TEST_F(PluginCommandsTest, AFailedSettingsWriteKeepsTheChangeInMemory) {
  fs::create_directories(data.path() / "settings.json");  // a folder: every write fails
  Outcome o = enable("x", false);
  EXPECT_FALSE(o.ok);
  // The change is applied in memory before the write is tried and is not undone, so it holds
  // although the command reported a failure.
  EXPECT_EQ(disabled(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace tarnix::app
