/*
 * Checks how the text of an MCP configuration file becomes a map of servers by name, and which
 * files are refused. Accepted texts are compared with complete ServerConfig values, so fields that
 * are left out must keep their defaults. Refused texts are compared by message and position,
 * except for plain syntax errors, where just the presence of a position is checked.
 */
#include "session/mcp_config.hpp"

#include <gtest/gtest.h>

using tarnix::session::ConfigFile;
using tarnix::session::read_config_file;
using tarnix::session::ServerConfig;

TEST(McpConfig, AcceptedForms) {
  ServerConfig http;
  http.url = "https://mcp.example/x";
  ServerConfig stdio;
  stdio.command = "srv";
  ServerConfig full;
  full.command = "node";
  // The ${TOKEN} text must come out of the reader unchanged; nothing is put in its place at this
  // stage.
  full.headers = {{"Authorization", "Bearer ${TOKEN}"}};
  // Deliberately not in alphabetical order, to show that arguments keep the order of the file.
  full.args = {"b", "a"};
  full.env = {{"A", "2"}};
  full.disabled = true;

  struct Case {
    const char* text;
    std::map<std::string, ServerConfig> servers;
  };
  // A server may be entirely empty, and a null url equals a missing one. The command is stricter:
  // null there is refused in the next test.
  const Case cases[] = {
      {"{}", {}},
      {R"({"other": [1, {"x": null}], "mcpServers": {}})", {}},
      {R"({"mcpServers": {"h": {"url": "https://mcp.example/x"}}})", {{"h", http}}},
      {R"({"mcpServers": {"s": {"command": "srv"}}})", {{"s", stdio}}},
      {R"({"mcpServers": {"s": {"command": "srv", "url": null}}})", {{"s", stdio}}},
      {R"({"mcpServers": {"e": {}}})", {{"e", ServerConfig{}}}},
      // Unknown keys of a server are skipped; repeated server, header and
      // env names keep the later entry.
      {R"({"mcpServers": {"f": {"command": "x"},
           "f": {"command": "node", "type": "stdio", "args": ["b", "a"],
                 "headers": {"Authorization": "old", "Authorization": "Bearer ${TOKEN}"},
                 "env": {"A": "1", "A": "2"}, "disabled": true}}} )",
       {{"f", full}}},
  };
  for (const auto& c : cases) {
    auto config = read_config_file(c.text);
    ASSERT_TRUE(config) << c.text << ": " << config.error().message;
    EXPECT_EQ(config->mcp_servers, c.servers) << c.text;
  }
}

TEST(McpConfig, RefusedFilesNameWhatAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"mcpServers": {"s": {"args": "-v"}}})",
       "invalid type: string \"-v\", expected a sequence at line 1 column 31"},
      {R"({"mcpServers": {"s": {"disabled": "true"}}})",
       "invalid type: string \"true\", expected a boolean at line 1 column 35"},
      {"{\"mcpServers\": {\"s\": {\"env\": {\"A\": 1}}}}",
       "invalid type: integer `1`, expected a string at line 1 column 36"},
      {"{\"mcpServers\": {\"s\": {\"command\": \"a\",\n  \"command\": \"b\"}}}",
       "duplicate field `command` at line 2 column 3"},
      {R"({"mcpServers": null})", "invalid type: null, expected a map at line 1 column 16"},
      {R"({"mcpServers": {"s": {"command": null}}})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"mcpServers": {"s": []}})",
       "invalid type: a sequence, expected struct ServerConfig at line 1 column 22"},
      {R"([])", "invalid type: a sequence, expected struct ConfigFile at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto config = read_config_file(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message, c.error) << c.text;
  }
  // Syntax errors come from the reader; only their position is checked here.
  for (const char* text : {R"({"mcpServers": {"s": {},}})", "{}\n{}"}) {
    auto config = read_config_file(text);
    ASSERT_FALSE(config) << text;
    EXPECT_NE(config.error().message.find(" at line "), std::string::npos)
        << config.error().message;
  }
}
