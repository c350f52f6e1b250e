#pragma once
// The records every MCP configuration file is read into.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::session {

struct ServerConfig {
  std::string command;                         // program talking over stdin/stdout
  std::optional<std::string> url;              // HTTP server address
  std::map<std::string, std::string> headers;  // values may hold ${NAME} references
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool disabled = false;

  bool operator==(const ServerConfig&) const = default;
};

struct ConfigFile {
  std::map<std::string, ServerConfig> mcp_servers;

  bool operator==(const ConfigFile&) const = default;
};

// Reads a whole configuration file. No key is required, unknown keys are
// skipped, a listed key given twice or of the wrong type refuses the file;
// of repeated server, header or env names the later one wins. The error
// names what went wrong with its line and column.
Result<ConfigFile> read_config_file(std::string_view text);

}  // namespace tarnix::session
