/*
 * Checks the life of a plugin: deriving its folder name, reading its parts and manifest, listing,
 * copying within a size budget, installing and removing. Tests build plugin folders in temporary
 * directories and compare results or exact error texts, with error_of giving an empty string on
 * success. A folder counts as a plugin only if it offers commands, skills, hooks or MCP servers,
 * so many tests add a hooks.json just to qualify. Installs are also checked for leaving nothing
 * behind in the plugins folder when they fail.
 */
#include "extensions/plugins.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/utf8.hpp"
#include "extensions/plugin_fixture.hpp"
#include "hooks/hooks_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tarnix::extensions;
using tarnix::testing::TempDir;

namespace {

using tarnix::testing::Names;

// Gives a file of exactly size bytes by writing only the last one: for 25,000,000 it seeks to
// 24,999,999 and puts one byte. The size must be at least 1, as 0 would seek to -1.
void write_sized(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('x');
}

using tarnix::testing::error_of;
using tarnix::testing::folder_names;

}  // namespace

TEST(PluginSlug, Cases) {
  const std::string seventy(70, 'A');
  const std::string fifty_nine(59, 'b');
  // Capitals become small, other characters turn into hyphens, and hyphens at the ends are
  // dropped, while given underscores and double hyphens stay. The length limit is 60: in the last
  // row the leading blanks go first, then 59 letters and one hyphen fill it, and a hyphen left at
  // the end by the cut remains.
  const std::pair<std::string, std::string> rows[] = {
      {"My Plugin 2.0", "my-plugin-2-0"},
      {"-x-", "x"},
      {"\xC3\x9Cn\xC3\xAF"
       "code",
       "n-code"},  // Ünïcode
      {"Code Review", "code-review"},
      {"a__b--c", "a__b--c"},
      {seventy, std::string(60, 'a')},
      {"  " + fifty_nine + " more", fifty_nine + "-"},
  };
  for (const auto& [name, folder] : rows) {
    SCOPED_TRACE(name);
    auto slug = plugin_folder_name(name);
    ASSERT_TRUE(slug) << slug.error().message;
    EXPECT_EQ(*slug, folder);
  }
  // Nothing usable remains of these once the hyphens at the ends are dropped, and that is an
  // error, not an empty folder name.
  for (const std::string bad : {"", "...", "-", " .-! "}) {
    EXPECT_EQ(error_of(plugin_slug(bad)), "That plugin has no usable name.") << bad;
  }
}

TEST(PluginInfo, PartsAndManifests) {
  TempDir dir;
  // Only a manifest: no plugin.
  dir.write("only-manifest/tarnix-plugin.json", R"({"name":"x"})");
  EXPECT_FALSE(read_plugin_info(dir.path() / "only-manifest", {}));

  // Every part, in their fixed order.
  dir.write("all/.mcp.json", "{}");
  dir.write("all/hooks.json", "{}");
  fs::create_directories(dir.path() / "all/skills");
  fs::create_directories(dir.path() / "all/commands");
  // The two folders are empty, so being there is enough for a part to count.
  auto all = read_plugin_info(dir.path() / "all", {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->parts, (Names{"commands", "skills", "hooks", "mcp"}));
  EXPECT_EQ(all->name, "all");
  EXPECT_EQ(all->dir, dir.path() / "all");
  EXPECT_TRUE(all->enabled);

  // hooks/hooks.json counts; a folder named .mcp.json does not.
  dir.write("nested/hooks/hooks.json", "{}");
  fs::create_directories(dir.path() / "nested/.mcp.json");
  EXPECT_EQ(read_plugin_info(dir.path() / "nested", {})->parts, Names{"hooks"});

  // Each manifest name, the first readable one winning.
  struct Row {
    std::string file, text, description, version;
  };
  // A value of the wrong type reads as empty without harming the others: the number 2 gives no
  // version but d2 stays. A manifest that is not an object gives neither. Long texts are cut, 310
  // characters to 300 and 25 to 20.
  const Row rows[] = {
      {"tarnix-plugin.json", R"({"description":"d1","version":"1.0"})", "d1", "1.0"},
      {".tarnix-plugin/plugin.json", R"({"description":"d2","version":2})", "d2", ""},
      {".claude-plugin/plugin.json", R"({"description":"d3","version":"3"})", "d3", "3"},
      {".claude-plugin/plugin.json", R"(["not an object"])", "", ""},
      {"tarnix-plugin.json",
       R"({"description":")" + std::string(310, 'd') + R"(","version":")" + std::string(25, 'v') +
           R"("})",
       std::string(300, 'd'), std::string(20, 'v')},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // Each row gets a folder of its own, since a manifest left from an earlier row could win over
    // the one under test.
    const std::string name = "m" + std::to_string(n++);
    dir.write(name + "/" + row.file, row.text);
    dir.write(name + "/hooks.json", "{}");
    auto plugin = read_plugin_info(dir.path() / name, {});
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->description, row.description);
    EXPECT_EQ(plugin->version, row.version);
  }

  // An invalid first manifest stops the search.
  dir.write("broken/tarnix-plugin.json", "{not json");
  dir.write("broken/.claude-plugin/plugin.json", R"({"description":"d","version":"1"})");
  dir.write("broken/hooks.json", "{}");
  // The valid second manifest is not used as a fallback. The folder still counts as a plugin
  // below, only without description and version.
  EXPECT_TRUE(read_plugin_manifest(dir.path() / "broken").is_null());
  auto broken = read_plugin_info(dir.path() / "broken", {});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->description, "");
  EXPECT_EQ(broken->version, "");
}

TEST(PluginList, SortedDisabledByExactName) {
  TempDir data;
  data.write("plugins/zeta/hooks.json", "{}");
  data.write("plugins/alpha/.mcp.json", "{}");
  data.write("plugins/empty/tarnix-plugin.json", "{}");
  data.write("plugins/a-file", "{}");
  // Four entries give two plugins: a folder with only a manifest and a plain file are left out.
  // Alpha does not disable alpha, because case matters.
  auto plugins = list_plugins(data.path(), {"zeta", "Alpha"});
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0].name, "alpha");
  EXPECT_TRUE(plugins[0].enabled);
  EXPECT_EQ(plugins[1].name, "zeta");
  EXPECT_FALSE(plugins[1].enabled);

  TempDir none;
  // A data folder without a plugins folder gives an empty list, not an error.
  EXPECT_TRUE(list_plugins(none.path(), {}).empty());
}

TEST(PluginRoot, ExpandsBothNamesAsJsonStringContent) {
  // Unknown placeholders such as ${OTHER} are left as they are.
  EXPECT_EQ(expand_plugin_root("/d/p", "${PLUGIN_ROOT}/a ${CLAUDE_PLUGIN_ROOT}/b ${OTHER}"),
            "/d/p/a /d/p/b ${OTHER}");
  EXPECT_EQ(plugin_root_text(fs::path("/data/plugins/x")), "/data/plugins/x");

  // A root holding a quote or a backslash still gives the hooks file it was
  // meant to be.
  const std::string root = "/home/a\"b\\c/plugins/p";
  // The root is put into the raw JSON before it is parsed, so its quote and backslash have to be
  // escaped on the way in. Parsing then undoes the escaping, and the command holds the plain path
  // again.
  auto rules = tarnix::hooks::read_hooks_file(expand_plugin_root(
      root, R"({"hooks":{"Stop":[{"command":"${CLAUDE_PLUGIN_ROOT}/run.sh"}]}})"));
  ASSERT_TRUE(rules) << rules.error().message;
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].command, root + "/run.sh");
}

TEST(PluginCopy, BudgetIsOneCounterForTheTree) {
  TempDir src, dst;
  // The two files add up to exactly the budget, which is still allowed. The single byte added
  // later in lib goes over it, so files in subfolders draw on the same total.
  write_sized(src.path() / "a.bin", kPluginCopyBudget - 1000);
  write_sized(src.path() / "lib/b.bin", 1000);
  EXPECT_TRUE(copy_plugin_folder(src.path(), dst.path() / "exact", kPluginCopyBudget));
  EXPECT_EQ(fs::file_size(dst.path() / "exact/lib/b.bin"), 1000u);

  write_sized(src.path() / "lib/c.bin", 1);
  EXPECT_EQ(error_of(copy_plugin_folder(src.path(), dst.path() / "over", kPluginCopyBudget)),
            "That folder is too large to be a plugin.");
}

TEST(PluginRemove, RefusesNamesThatAreNotInstalledFolders) {
  TempDir data;
  data.write("plugins/my-plugin/hooks.json", "{}");
  // Some of these would lead to the installed folder as a path or once normalised, but only the
  // exact folder name is accepted.
  for (const std::string name : {"My-Plugin", "my-plugin/", "../plugins/my-plugin", "other"}) {
    EXPECT_EQ(error_of(remove_plugin(data.path(), name)), "Unknown plugin.") << name;
  }
  // Nothing usable is left of this name, so it fails with a different message, before any question
  // of whether such a plugin exists.
  EXPECT_EQ(error_of(remove_plugin(data.path(), "//")), "That plugin has no usable name.");
  EXPECT_TRUE(fs::exists(data.path() / "plugins/my-plugin/hooks.json"));
}

TEST(PluginInstall, FromAFolder) {
  TempDir data, src;
  src.write("review/tarnix-plugin.json", R"({"name":"Code Review","version":"1.2"})");
  src.write("review/commands/check.md", "# Check");
  src.write("review/.git/HEAD", "ref");

  // Blanks and line ends around the source are ignored, as when a path is pasted.
  auto installed = install_plugin(data.path(), "  " + (src.path() / "review").string() + "\n");
  ASSERT_TRUE(installed) << installed.error().message;
  const fs::path folder = data.path() / "plugins" / "code-review";
  // The name comes from the manifest's Code Review, not from the source folder review.
  EXPECT_EQ(installed->name, "code-review");
  EXPECT_EQ(installed->dir, folder);
  EXPECT_EQ(installed->version, "1.2");
  EXPECT_TRUE(installed->enabled);
  EXPECT_TRUE(fs::exists(folder / "commands/check.md"));
  EXPECT_FALSE(fs::exists(folder / ".git"));
  // The keys come in a fixed order, not sorted. The path goes through the JSON writer because it
  // may hold characters that need escaping, such as backslashes on Windows.
  EXPECT_EQ(plugin_info_to_json(*installed),
            R"({"name":"code-review","description":"","version":"1.2","dir":)" +
                nlohmann::json(folder.string()).dump() +
                R"(,"enabled":true,"parts":["commands"]})");

  // The clash is found by the derived name, and the refused second try leaves the first install as
  // the only entry.
  EXPECT_EQ(error_of(install_plugin(data.path(), (src.path() / "review").string())),
            "A plugin named code-review is already installed. Remove it first.");
  EXPECT_EQ(folder_names(data.path() / "plugins"), Names{"code-review"});
  ASSERT_TRUE(remove_plugin(data.path(), "code-review"));
  EXPECT_TRUE(folder_names(data.path() / "plugins").empty());
}

TEST(PluginInstall, NameFromTheSourceWithoutManifest) {
  TempDir data, src;
  src.write("lint-rules.git/hooks/hooks.json", "{}");
  // Without a manifest the last part of the source gives the name, after the closing slash and the
  // .git ending are dropped.
  auto installed = install_plugin(data.path(), (src.path() / "lint-rules.git").string() + "/");
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed->name, "lint-rules");
}

TEST(PluginInstall, RejectionsLeaveNoStagingFolder) {
  TempDir data, src;
  src.write("bare/readme.md", "nothing to offer");
  // An empty name in the manifest is an error. It does not fall back to the name of the source
  // folder.
  src.write("nameless/tarnix-plugin.json", R"({"name":""})");
  src.write("nameless/hooks.json", "{}");
  write_sized(src.path() / "big/commands/huge.bin", 25'000'000);

  // The first three sources exist but fail on their content, each with its own message. The rest
  // are not accepted as sources at all: the https prefix is matched by case, so HTTPS is refused
  // like http, file and the git@ form.
  const std::pair<std::string, std::string> rows[] = {
      {(src.path() / "bare").string(),
       "That folder has no commands, skills, hooks or MCP servers."},
      {(src.path() / "nameless").string(), "That plugin has no usable name."},
      {(src.path() / "big").string(), "That folder is too large to be a plugin."},
      {(src.path() / "missing").string(), "Choose a folder or an https Git address."},
      {"", "Choose a folder or an https Git address."},
      {"HTTPS://example.test/x.git", "Choose a folder or an https Git address."},
      {"http://example.test/x.git", "Choose a folder or an https Git address."},
      {"file://" + (src.path() / "bare").string(), "Choose a folder or an https Git address."},
      {"git@example.test:x.git", "Choose a folder or an https Git address."},
  };
  for (const auto& [source, message] : rows) {
    SCOPED_TRACE(source);
    EXPECT_EQ(error_of(install_plugin(data.path(), source)), message);
    // Checked after each row, so a leftover is reported against the source that caused it.
    EXPECT_TRUE(folder_names(data.path() / "plugins").empty());
  }
}

TEST(PluginInstall, MissingGit) {
  TempDir data, empty;
  // With PATH pointing at an empty folder git cannot be found, and the message has to say so
  // instead of reporting a failed clone.
  tarnix::testing::ScopedEnv path("PATH", empty.path());
  const std::string error = error_of(install_plugin(data.path(), "https://127.0.0.1:1/x.git"));
  EXPECT_TRUE(error.starts_with("Git is needed to install from an address: ")) << error;
  EXPECT_TRUE(folder_names(data.path() / "plugins").empty());
}
