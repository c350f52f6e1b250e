#pragma once
// What the tests of offered tool lists compare: the names in a list of tool
// definitions, and the built-in tools' names in the order they are offered.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix::testing {

inline std::vector<std::string> names_of(const std::vector<nlohmann::json>& list) {
  std::vector<std::string> names;
  for (const nlohmann::json& definition : list) {
    names.push_back(definition.at("function").at("name"));
  }
  return names;
}

inline const std::vector<std::string> kBuiltInNames = {
    "read_file",    "list_dir",   "glob",        "search",         "web_fetch",
    "edit_file",    "write_file", "run_command", "process_output", "process_input",
    "process_kill", "todo_write", "task"};

}  // namespace tarnix::testing
