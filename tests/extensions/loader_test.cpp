/*
 * Checks how extensions from the user's data folder, the installed plugins and the project merge
 * into one set. Fixture writes all three sources with deliberately clashing names, load runs
 * load_extensions on them with a chosen trust hash and list of disabled plugins, and the small
 * list functions flatten the result into strings that show which source won. The project's servers
 * and hooks take part only when the given hash matches its current files, while its skills and
 * commands need no trust.
 */
#include "extensions/loader.hpp"

#include <gtest/gtest.h>

#include "extensions/plugins.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tarnix::extensions;
using tarnix::testing::TempDir;

namespace {

using Names = std::vector<std::string>;

// The text goes into the JSON unescaped, so a command passed here must hold no quote or backslash.
std::string server(const std::string& command) {
  return R"({"command":")" + command + R"("})";
}

std::string hooks_file(const std::string& event, const std::string& command) {
  return R"({"hooks":{")" + event + R"(":[{"command":")" + command + R"("}]}})";
}

std::string skill(const std::string& description) {
  return "---\ndescription: " + description + "\n---\n";
}

// The name shared is defined by the user, alpha and the project, the skill review likewise, the
// command fix by the user and alpha, and lint by alpha and the project. Each clash tests one step
// of the precedence.
struct Fixture {
  TempDir data, project_dir;
  fs::path project;

  Fixture() {
    data.write("mcp.json", R"({"mcpServers":{"shared":)" + server("user") + R"(,"mine":)" +
                               server("mine") + "}}");
    data.write("hooks.json", hooks_file("Stop", "user-hook"));
    data.write("skills/review/SKILL.md", skill("user review"));
    data.write("skills/charts/SKILL.md", skill("charts"));
    data.write("commands/fix.md", "# user fix");

    data.write("plugins/alpha/commands/fix.md", "# alpha fix");
    data.write("plugins/alpha/commands/lint.md", "# alpha lint");
    data.write("plugins/alpha/commands/tidy.md", "# alpha tidy");
    data.write("plugins/alpha/skills/review/SKILL.md", skill("alpha review"));
    data.write("plugins/alpha/skills/draw/SKILL.md", skill("alpha draw"));
    data.write("plugins/alpha/hooks.json", hooks_file("PostToolUse", "${PLUGIN_ROOT}/run.sh"));
    data.write("plugins/alpha/.mcp.json", R"({"mcpServers":{"shared":)" + server("alpha") +
                                              R"(,"alpha-srv":)" +
                                              server("${CLAUDE_PLUGIN_ROOT}/srv") + "}}");
    // args is a string where a list is required, so beta's MCP file is invalid while its hooks
    // file is fine. For that reason load disables beta unless a test asks otherwise.
    data.write("plugins/beta/.mcp.json", R"({"mcpServers":{"x":{"args":"-y"}}})");
    data.write("plugins/beta/hooks.json", hooks_file("Stop", "beta-hook"));

    project_dir.write(".mcp.json", R"({"mcpServers":{"shared":)" + server("project") + "}}");
    project_dir.write(".tarnix/hooks.json", hooks_file("PreToolUse", "project-hook"));
    project_dir.write(".tarnix/skills/review/SKILL.md", skill("project review"));
    project_dir.write(".tarnix/commands/lint.md", "# project lint");
    project = *tarnix::session::open_project_folder(project_dir.path().string());
  }

  fs::path alpha() const { return data.path() / "plugins/alpha"; }
  // Computed afresh from the files on disk at each call, so it matters whether a test takes it
  // before or after changing a project file. At least one project configuration file must exist,
  // as the result is dereferenced unchecked.
  std::string hash() const { return load_project_config(project)->hash; }
  Extensions load(const std::optional<std::string>& trusted,
                  const Names& disabled = {"beta"}) const {
    return load_extensions(data.path(), project, disabled, trusted);
  }
};

// Keeps the order of the servers container, which the expected lists show as sorted by name.
// Hooks, by contrast, come in source order.
Names server_commands(const Extensions& e) {
  Names out;
  for (const auto& [name, config] : e.servers) out.push_back(name + "=" + config.command);
  return out;
}

Names hook_commands(const Extensions& e) {
  Names out;
  for (const auto& rule : e.hooks) out.push_back(rule.event + " " + rule.command);
  return out;
}

Names command_descriptions(const Extensions& e) {
  Names out;
  for (const auto& c : e.commands) out.push_back(c.name + "=" + c.description);
  return out;
}

Names skill_descriptions(const Extensions& e) {
  Names out;
  for (const auto& s : e.skills) out.push_back(s.name + "=" + s.description);
  return out;
}

}  // namespace

TEST(Loader, EmptySourcesGiveNothing) {
  TempDir data, project;
  auto e = load_extensions(data.path(), project.path(), {}, std::nullopt);
  EXPECT_TRUE(e.skills.empty());
  EXPECT_TRUE(e.hooks.empty());
  EXPECT_TRUE(e.commands.empty());
  EXPECT_TRUE(e.servers.empty());
  EXPECT_FALSE(e.error);
}

TEST(Loader, SourceOrderAndLaterWinsWithoutTrust) {
  Fixture f;
  const std::string root = plugin_root_text(f.alpha());
  auto e = f.load(std::nullopt);
  EXPECT_FALSE(e.error) << *e.error;
  // Without trust the project's shared is ignored, so alpha's entry, which comes after the user's,
  // wins. The placeholder in alpha-srv has become the plugin's folder.
  EXPECT_EQ(server_commands(e), (Names{"alpha-srv=" + root + "/srv", "mine=mine", "shared=alpha"}));
  EXPECT_EQ(hook_commands(e), (Names{"Stop user-hook", "PostToolUse " + root + "/run.sh"}));
  // The person's commands come after the plugins', the project's last.
  EXPECT_EQ(command_descriptions(e),
            (Names{"fix=user fix", "lint=project lint", "tidy=alpha tidy"}));
  // review exists in three sources and the project's wins even though nothing is trusted.
  EXPECT_EQ(skill_descriptions(e),
            (Names{"charts=charts", "draw=alpha draw", "review=project review"}));
  EXPECT_EQ(e.skills.back().dir, f.project / ".tarnix/skills/review");
}

TEST(Loader, TrustedProjectFilesTakePartUntilTheyChange) {
  Fixture f;
  // Taken before any change, so it stands for the content that was trusted.
  const std::string hash = f.hash();
  auto trusted = f.load(hash);
  EXPECT_EQ(trusted.servers.at("shared").command, "project");
  // One hook each from the user, alpha and the project, with the project's at the end.
  EXPECT_EQ(trusted.hooks.size(), 3u);
  EXPECT_EQ(hook_commands(trusted).back(), "PreToolUse project-hook");
  EXPECT_FALSE(trusted.error);

  // Trust for other content, and one byte changed after trusting.
  EXPECT_EQ(f.load(std::string(64, '0')).servers.at("shared").command, "alpha");
  // The blank after the last brace leaves the JSON meaning the same but changes the bytes, and
  // that alone ends the trust.
  f.project_dir.write(".mcp.json", R"({"mcpServers":{"shared":)" + server("project") + "}} ");
  auto changed = f.load(hash);
  EXPECT_EQ(changed.servers.at("shared").command, "alpha");
  // hooks.json itself did not change, yet its hook is gone too: one hash covers all the project's
  // configuration files.
  EXPECT_EQ(changed.hooks.size(), 2u);
  EXPECT_FALSE(changed.error);
}

TEST(Loader, ProjectErrorCountsOnlyWhenTrusted) {
  Fixture f;
  // Written before f.hash() is called below, so the trusted hash includes the broken file.
  // Otherwise the trust would not match and no error would be reported.
  f.project_dir.write(".tarnix/mcp.json", "{");
  EXPECT_FALSE(f.load(std::nullopt).error);
  auto trusted = f.load(f.hash());
  ASSERT_TRUE(trusted.error);
  EXPECT_TRUE(trusted.error->starts_with("The MCP configuration is not valid: ")) << *trusted.error;
  // The readable project file still takes part.
  EXPECT_EQ(trusted.servers.at("shared").command, "project");
}

TEST(Loader, DisabledPluginContributesNothingUntilEnabled) {
  Fixture f;
  // An empty list enables beta as well, which brings in its invalid MCP file. A plugin's error
  // starts with the plugin's name.
  auto both = f.load(std::nullopt, {});
  ASSERT_TRUE(both.error);
  EXPECT_TRUE(both.error->starts_with("beta: The MCP configuration is not valid: ")) << *both.error;
  // A broken MCP file does not cost the plugin its hooks, and beta's come after alpha's.
  EXPECT_EQ(hook_commands(both).back(), "Stop beta-hook");

  auto alpha_off = f.load(std::nullopt, {"alpha", "beta"});
  EXPECT_FALSE(alpha_off.error);
  // With alpha off, shared falls back to the user's entry, since the project is not trusted here.
  EXPECT_EQ(server_commands(alpha_off), (Names{"mine=mine", "shared=user"}));
  EXPECT_EQ(skill_descriptions(alpha_off), (Names{"charts=charts", "review=project review"}));
}

TEST(Loader, FirstErrorWins) {
  Fixture f;
  f.data.write("mcp.json", R"({"mcpServers":[]})");
  f.data.write("plugins/alpha/hooks.json", "{");
  // Both the user's MCP file and alpha's hooks file are now broken, and beta is enabled with its
  // own fault. The user's error is the one kept, and it carries no plugin name.
  auto e = f.load(f.hash(), {});
  ASSERT_TRUE(e.error);
  EXPECT_TRUE(e.error->starts_with("The MCP configuration is not valid: ")) << *e.error;
  EXPECT_NE(e.error->find("expected a map"), std::string::npos) << *e.error;

  f.data.write("mcp.json", "{}");
  // Once the user's file is valid, the next error in source order shows: alpha's. beta is disabled
  // again by the default argument.
  e = f.load(std::nullopt);
  ASSERT_TRUE(e.error);
  EXPECT_TRUE(e.error->starts_with("alpha: The hooks file is not valid: ")) << *e.error;
}

TEST(Loader, PluginCommandsFromTheFirstHundredEntries) {
  TempDir data, project;
  for (int i = 0; i < 150; ++i)
    data.write("plugins/many/commands/c" + std::to_string(i) + ".md", "x");
  auto e = load_extensions(data.path(), project.path(), {}, std::nullopt);
  // The test fixes only how many commands are kept, not which of the 150.
  EXPECT_EQ(e.commands.size(), 100u);
}
