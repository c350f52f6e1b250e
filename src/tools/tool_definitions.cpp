#include "tools/tool_definitions.hpp"

#include <algorithm>
#include <utility>

#include "base/utf8.hpp"

namespace tarnix::tools {

using nlohmann::json;

namespace {

json typed(std::string_view type) {
  json schema = json::object();
  schema["type"] = type;
  return schema;
}

json described(std::string_view type, std::string_view description) {
  json schema = typed(type);
  schema["description"] = description;
  return schema;
}

json boolean_property() {
  return typed("boolean");
}

json boolean_property(std::string_view description) {
  return described("boolean", description);
}

json string_enum(std::vector<std::string> values) {
  json schema = typed("string");
  schema["enum"] = std::move(values);
  return schema;
}

// {"function": {"description", "name", "parameters"}, "type": "function"}
json function_definition(std::string_view name, std::string_view description, json parameters) {
  json function = json::object();
  function["name"] = name;
  function["description"] = description;
  function["parameters"] = std::move(parameters);
  json definition = typed("function");
  definition["function"] = std::move(function);
  return definition;
}

json todos_property() {
  json item_properties = json::object();
  item_properties["content"] = typed("string");
  item_properties["status"] = string_enum({"pending", "in_progress", "completed"});
  json item = typed("object");
  item["properties"] = std::move(item_properties);
  item["required"] = json::array({"content", "status"});
  json schema = typed("array");
  schema["items"] = std::move(item);
  return schema;
}

}  // namespace

json string_property(std::string_view description) {
  return described("string", description);
}

json integer_property(std::string_view description) {
  return described("integer", description);
}

json tool_definition(std::string_view name, std::string_view description, json properties,
                     const std::vector<std::string>& required) {
  json parameters = typed("object");
  parameters["properties"] = std::move(properties);
  parameters["required"] = json::array();
  for (const std::string& item : required) parameters["required"].push_back(item);
  return function_definition(name, description, std::move(parameters));
}

std::vector<json> readonly_tool_definitions() {
  std::vector<json> list;
  {
    json p = json::object();
    p["path"] = string_property("Path relative to the project folder");
    p["offset"] = integer_property("First line, from 1");
    p["limit"] = integer_property("Number of lines");
    list.push_back(tool_definition(
        "read_file", "Read a text file of the project. Lines are returned as `number<TAB>text`.",
        std::move(p), {"path"}));
  }
  {
    json p = json::object();
    p["path"] = string_property("Folder, default the project root");
    list.push_back(
        tool_definition("list_dir", "List the files and folders of one folder.", std::move(p), {}));
  }
  {
    json p = json::object();
    p["pattern"] = string_property("Glob pattern");
    p["path"] = string_property("Folder to search in");
    list.push_back(tool_definition(
        "glob", "Find files by name pattern, for example `src/**/*.rs`. Ignored files are skipped.",
        std::move(p), {"pattern"}));
  }
  {
    json p = json::object();
    p["pattern"] = string_property("Regular expression");
    p["path"] = string_property("Folder or file to search in");
    p["glob"] = string_property("Only files matching this pattern");
    p["ignore_case"] = boolean_property();
    list.push_back(tool_definition(
        "search", "Search file contents with a regular expression. Returns `file:line: text`.",
        std::move(p), {"pattern"}));
  }
  {
    json p = json::object();
    p["url"] = string_property("http or https address");
    list.push_back(tool_definition("web_fetch", "Fetch a public web page and return its text.",
                                   std::move(p), {"url"}));
  }
  return list;
}

std::vector<json> all_tool_definitions() {
  std::vector<json> list = readonly_tool_definitions();
  {
    json p = json::object();
    p["path"] = string_property("File to change");
    p["old_string"] = string_property("Exact text to replace");
    p["new_string"] = string_property("Replacement");
    p["replace_all"] = boolean_property();
    list.push_back(tool_definition(
        "edit_file",
        "Replace an exact piece of text in a file. `old_string` must appear exactly once unless "
        "`replace_all` is true. Read the file first.",
        std::move(p), {"path", "old_string", "new_string"}));
  }
  {
    json p = json::object();
    p["path"] = string_property("File to write");
    p["content"] = string_property("Full content");
    list.push_back(tool_definition(
        "write_file",
        "Create a file, or replace all of its content. Read an existing file before replacing it.",
        std::move(p), {"path", "content"}));
  }
  {
    json p = json::object();
    p["command"] = string_property("The command line");
    p["timeout_seconds"] = integer_property("Default 120, at most 600");
    p["background"] = boolean_property("Keep it running and return at once with an id");
    p["unsandboxed"] = boolean_property(
        "Run outside the sandbox. Only when a command must write outside the project. The person "
        "is asked");
    list.push_back(tool_definition(
        "run_command",
        "Run one non interactive command line in the project folder (PowerShell on Windows, sh "
        "elsewhere) and return its output. Set background for servers, watchers and programs "
        "that wait for input.",
        std::move(p), {"command"}));
  }
  {
    json p = json::object();
    p["id"] = string_property("The id run_command returned");
    p["wait_seconds"] = integer_property("Wait this long for output, at most 60");
    list.push_back(tool_definition("process_output",
                                   "Read what a background command printed since the last look.",
                                   std::move(p), {"id"}));
  }
  {
    json p = json::object();
    p["id"] = string_property("The id");
    p["text"] = string_property("The line");
    list.push_back(tool_definition("process_input",
                                   "Send one line to the input of a background command.",
                                   std::move(p), {"id", "text"}));
  }
  {
    json p = json::object();
    p["id"] = string_property("The id");
    list.push_back(
        tool_definition("process_kill", "Stop a background command.", std::move(p), {"id"}));
  }
  {
    json p = json::object();
    p["todos"] = todos_property();
    list.push_back(tool_definition("todo_write",
                                   "Replace the task list shown to the person. Use it for work "
                                   "with three or more steps and keep it current.",
                                   std::move(p), {"todos"}));
  }
  {
    json p = json::object();
    p["description"] = string_property("A few words naming the task");
    p["prompt"] = string_property("Everything the helper needs to know");
    p["mode"] = string_enum({"research", "work"});
    list.push_back(tool_definition(
        "task",
        "Hand a self contained task to a helper agent and get its report. Several task calls in "
        "one answer run at the same time. A research helper only reads; a work helper can also "
        "edit files and run commands, so give helpers that work at once separate files.",
        std::move(p), {"description", "prompt"}));
  }
  return list;
}

json skill_tool_definition() {
  json p = json::object();
  p["name"] = typed("string");
  p["file"] = typed("string");
  return tool_definition("skill", "Read the instructions of a skill, or a file that comes with it.",
                         std::move(p), {"name"});
}

std::vector<json> offered_tool_definitions(bool has_skills, std::span<const McpTool> mcp_tools) {
  std::vector<json> list = all_tool_definitions();
  if (has_skills) list.push_back(skill_tool_definition());
  for (const McpTool& tool : mcp_tools) list.push_back(mcp_tool_definition(tool));
  return list;
}

std::vector<json> work_helper_tool_definitions(std::vector<json> offered) {
  std::erase_if(offered, [](const json& definition) {
    const json* name = nullptr;
    if (auto f = definition.find("function"); f != definition.end() && f->is_object()) {
      if (auto n = f->find("name"); n != f->end() && n->is_string()) name = &*n;
    }
    return name != nullptr && (*name == "task" || *name == "todo_write");
  });
  return offered;
}

std::string sanitize_tool_name_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  while (!part.empty()) {
    const std::size_t length = std::max<std::size_t>(cut_chars(part, 1).size(), 1);
    const char c = part.front();
    const bool kept = length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                      (c >= '0' && c <= '9') || c == '-');
    out.push_back(kept ? c : '_');
    part.remove_prefix(length);
  }
  return out;
}

std::string mcp_tool_name(const McpTool& tool) {
  std::string name =
      "mcp__" + sanitize_tool_name_part(tool.server) + "__" + sanitize_tool_name_part(tool.name);
  if (name.size() > kMcpToolNameLimit) name.resize(kMcpToolNameLimit);  // all ASCII
  return name;
}

json mcp_tool_definition(const McpTool& tool) {
  json parameters;
  if (tool.input_schema.is_object()) {
    parameters = tool.input_schema;
  } else {
    parameters = typed("object");
    parameters["properties"] = json::object();
  }
  return function_definition(mcp_tool_name(tool),
                             cut_chars(tool.description, kMcpToolDescriptionLimit),
                             std::move(parameters));
}

std::optional<McpTool> find_mcp_tool(std::span<const McpTool> tools, std::string_view name) {
  for (const McpTool& tool : tools) {
    if (mcp_tool_name(tool) == name) return tool;
  }
  return std::nullopt;
}

}  // namespace tarnix::tools
