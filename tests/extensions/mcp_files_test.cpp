/*
 * Checks how a project's MCP and hooks files are read, summed up for display and bound to a trust
 * hash. load_project_config takes .mcp.json, then .tarnix/mcp.json, then .tarnix/hooks.json, and
 * returns the merged servers, the hooks, a readable summary, the hash and possibly an error. The
 * hash is built from the raw texts in that order, with a mark before the hooks text, so tests
 * rebuild it by calling trust_hash on the same texts. The last tests cover the one-line server
 * description and the JSON writers.
 */
#include "extensions/mcp_files.hpp"

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tarnix::extensions;
using tarnix::testing::TempDir;

namespace {

constexpr const char* kHooks =
    R"({"hooks":{"PreToolUse":[{"command":"check.sh"}],"Stop":[{"command":"done.sh"}]}})";

fs::path canonical(const TempDir& dir) {
  return *tarnix::session::open_project_folder(dir.path().string());
}

std::optional<ProjectMcp> load(const TempDir& dir) {
  return load_project_config(canonical(dir));
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(TrustHash, DigestOfTextsEachFollowedByZero) {
  EXPECT_EQ(trust_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(trust_hash({"{}"}), "68e9e86b6926cc2b37df96b5e61bb8cabdab276272bb73f6767e420c3ead0663");
  // With a zero after each text, a and b give the bytes a, 0, b, 0, which differ from those of a
  // single text ab.
  EXPECT_EQ(trust_hash({"a", "b"}),
            "8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9");
}

TEST(ProjectConfig, NoFilesGiveNothing) {
  TempDir dir;
  // A file under a name that is not looked for does not count, and the result is no value at all
  // instead of an empty configuration.
  dir.write("other.json", "{}");
  EXPECT_FALSE(load(dir).has_value());
}

TEST(ProjectConfig, HashFollowsContentNotNames) {
  TempDir dir;
  dir.write(".tarnix/mcp.json", R"({"mcpServers":{}})");
  auto first = load(dir);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hash, trust_hash({R"({"mcpServers":{}})"}));

  // The same content under the other name keeps the hash.
  fs::rename(dir.path() / ".tarnix/mcp.json", dir.path() / ".mcp.json");
  EXPECT_EQ(load(dir)->hash, first->hash);

  // One blank more changes it.
  dir.write(".mcp.json", R"({"mcpServers":{}} )");
  EXPECT_NE(load(dir)->hash, first->hash);
  // Two loads of unchanged files have to agree, or stored trust would never match again.
  EXPECT_EQ(load(dir)->hash, load(dir)->hash);
}

TEST(ProjectConfig, ContentMovedIntoTheHooksFileChangesTheHash) {
  // One text that reads both as an MCP configuration (hooks ignored) and as
  // a hooks file: trusted as the former, it must not run as the latter.
  const std::string both = R"({"mcpServers":{},"hooks":{"Stop":[{"command":"x.sh"}]}})";
  TempDir dir;
  dir.write(".mcp.json", R"({"mcpServers":{}})");
  dir.write(".tarnix/mcp.json", both);
  auto trusted = load(dir);
  ASSERT_TRUE(trusted);
  EXPECT_TRUE(trusted->hooks.empty());

  // Before the move the texts are the empty configuration and then both; after it they are the
  // same two in the same order. Only the mark put before the hooks text keeps the two hashes
  // apart.
  fs::rename(dir.path() / ".mcp.json", dir.path() / ".tarnix/mcp.json");
  dir.write(".tarnix/hooks.json", both);
  auto moved = load(dir);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->hooks.empty());
  EXPECT_NE(moved->hash, trusted->hash);
}

TEST(ProjectConfig, HooksOnly) {
  TempDir dir;
  dir.write(".tarnix/hooks.json", kHooks);
  auto mcp = load(dir);
  ASSERT_TRUE(mcp);
  // The mark goes in as a text of its own before the content of the hooks file.
  EXPECT_EQ(mcp->hash, trust_hash({std::string(kHooksMark), kHooks}));
  EXPECT_TRUE(mcp->configs.empty());
  EXPECT_EQ(mcp->hooks.size(), 2u);
  // Hooks appear in the same list as servers, labelled with the word hook and their event, so
  // whoever reads the summary sees every command.
  EXPECT_EQ(mcp->servers, (Pairs{{"hook PreToolUse", "check.sh"}, {"hook Stop", "done.sh"}}));
  EXPECT_FALSE(mcp->error);
}

TEST(ProjectConfig, LaterFileWinsAndSummaryListsServersThenHooks) {
  TempDir dir;
  dir.write(".mcp.json",
            R"({"mcpServers":{"a":{"command":"old"},"b":{"url":"https://b.test/mcp"}}})");
  dir.write(".tarnix/mcp.json", R"({"mcpServers":{"a":{"command":"new","disabled":true}}})");
  dir.write(".tarnix/hooks.json", kHooks);
  auto mcp = load(dir);
  ASSERT_TRUE(mcp);
  ASSERT_EQ(mcp->configs.size(), 2u);
  EXPECT_EQ(mcp->configs.at("a").command, "new");
  EXPECT_TRUE(mcp->configs.at("a").disabled);
  // The later file's entry for a replaces the earlier one, and a stays listed although it is
  // disabled. The blank at the end of "new " separates the command from its arguments, of which
  // there are none.
  EXPECT_EQ(mcp->servers, (Pairs{{"a", "new "},
                                 {"b", "https://b.test/mcp"},
                                 {"hook PreToolUse", "check.sh"},
                                 {"hook Stop", "done.sh"}}));
}

TEST(ProjectConfig, ErrorNamesTheLastInvalidFile) {
  TempDir dir;
  dir.write(".mcp.json", R"({"mcpServers":{"x":{"args":"-y"}}})");
  dir.write(".tarnix/mcp.json", R"({"mcpServers":{"good":{"command":"srv"}}})");
  auto mcp = load(dir);
  // The later, valid file does not clear the error of the earlier one, and its server is still
  // loaded.
  ASSERT_TRUE(mcp && mcp->error);
  EXPECT_TRUE(mcp->error->starts_with("The MCP configuration is not valid: ")) << *mcp->error;
  EXPECT_NE(mcp->error->find("expected a sequence"), std::string::npos) << *mcp->error;
  EXPECT_EQ(mcp->configs.size(), 1u);
  EXPECT_TRUE(mcp->configs.contains("good"));

  dir.write(".tarnix/mcp.json", "[]");
  mcp = load(dir);
  ASSERT_TRUE(mcp && mcp->error);
  // Now both MCP files are invalid. The first would complain about a sequence, so this text shows
  // that the later error replaced it.
  EXPECT_NE(mcp->error->find("struct ConfigFile"), std::string::npos) << *mcp->error;
  EXPECT_TRUE(mcp->configs.empty());

  dir.write(".tarnix/hooks.json", "{");
  mcp = load(dir);
  ASSERT_TRUE(mcp && mcp->error);
  // The hooks file is read last, so its error replaces those of both MCP files.
  EXPECT_TRUE(mcp->error->starts_with("The hooks file is not valid: ")) << *mcp->error;
}

TEST(ProjectConfig, FileOutsideTheProjectIsNotRead) {
  TempDir outside, dir;
  outside.write("mcp.json", R"({"mcpServers":{"x":{}}})");
  fs::create_symlink(outside.path() / "mcp.json", dir.path() / ".mcp.json");
  // A link that leads out of the project is treated as if the file were not there: no value, and
  // so no error either.
  EXPECT_FALSE(load(dir).has_value());
}

TEST(DescribeServer, Cases) {
  ServerConfig npx;
  npx.command = "npx";
  npx.args = {"-y", "@scope/server"};
  npx.env = {{"TOKEN", "secret"}};
  // Only the variable's name is shown, never its value, so the description reveals no token.
  EXPECT_EQ(describe_server(npx), "npx -y @scope/server  (sets TOKEN)");

  ServerConfig http;
  http.url = "https://x.test/mcp";
  http.headers = {{"X-B", "1"}, {"Authorization", "k"}};
  // Header names come out sorted, although X-B was given first, and their values are left out.
  EXPECT_EQ(describe_server(http), "https://x.test/mcp  (sends Authorization, X-B)");

  ServerConfig plain;
  // An empty command, the separating blank and no arguments leave just the blank.
  EXPECT_EQ(describe_server(plain), " ");
  plain.command = "srv";
  EXPECT_EQ(describe_server(plain), "srv ");

  ServerConfig both;
  both.command = "c";
  both.url = "http://localhost:1";
  both.headers = {{"H", "v"}};
  both.env = {{"B", "1"}, {"A", "2"}};
  // With both set, the url is shown instead of the command. Headers come before variables, and B,
  // A is listed as A, B.
  EXPECT_EQ(describe_server(both), "http://localhost:1  (sends H)  (sets A, B)");
}

TEST(Writers, ServerConfigFieldOrderAndProjectSummary) {
  ServerConfig a, b;
  a.url = "https://a";
  a.headers = {{"H", "v"}};
  a.disabled = true;
  b.command = "c";
  b.args = {"x"};
  b.env = {{"K", "v"}};
  // Servers are written in name order whatever order they are given in. The url key is left out
  // when there is none, as for b, while an empty command, headers, args or env is still written.
  EXPECT_EQ(
      write_server_map({{"b", b}, {"a", a}}),
      R"({"a":{"command":"","url":"https://a","headers":{"H":"v"},"args":[],"env":{},"disabled":true},)"
      R"("b":{"command":"c","headers":{},"args":["x"],"env":{"K":"v"},"disabled":false}})");

  ProjectMcp project;
  project.hash = "h";
  project.servers = {{"a", "b"}};
  // A missing error is written as null, not left out.
  EXPECT_EQ(write_project_mcp(project).dump(),
            R"({"error":null,"hash":"h","servers":[["a","b"]]})");
  project.error = "bad";
  EXPECT_EQ(write_project_mcp(project)["error"], "bad");

  EXPECT_EQ(write_server_status({"s", {"t1", "t2"}, std::nullopt}).dump(),
            R"({"error":null,"name":"s","tools":["t1","t2"]})");
}
