#include "tools/builtin_tools.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tarnix::tools {

using nlohmann::json;

namespace {

json todos_property() {
  json item_properties = json::object();
  item_properties["content"] = typed_schema("string");
  item_properties["status"] = string_enum({"pending", "in_progress", "completed"});
  json item = typed_schema("object");
  item["properties"] = std::move(item_properties);
  item["required"] = json::array({"content", "status"});
  json schema = typed_schema("array");
  schema["items"] = std::move(item);
  return schema;
}

constexpr BuiltinTool kBuiltinTools[] = {
    {
        .name = tool_name::kReadFile,
        .description = "Read a text file of the project. Lines are returned as `number<TAB>text`.",
        .parameters =
            [] {
              json p = json::object();
              p["path"] = string_property("Path relative to the project folder");
              p["offset"] = integer_property("First line, from 1");
              p["limit"] = integer_property("Number of lines");
              return ToolParameters{std::move(p), {"path"}};
            },
        .prepare = prepare_read_file,
        .audience = Audience::Everyone,
    },
    {
        .name = tool_name::kListDir,
        .description = "List the files and folders of one folder.",
        .parameters =
            [] {
              json p = json::object();
              p["path"] = string_property("Folder, default the project root");
              return ToolParameters{std::move(p), {}};
            },
        .prepare = prepare_list_dir,
        .audience = Audience::Everyone,
    },
    {
        .name = tool_name::kGlob,
        .description =
            "Find files by name pattern, for example `src/**/*.rs`. Ignored files are skipped.",
        .parameters =
            [] {
              json p = json::object();
              p["pattern"] = string_property("Glob pattern");
              p["path"] = string_property("Folder to search in");
              return ToolParameters{std::move(p), {"pattern"}};
            },
        .prepare = prepare_glob,
        .audience = Audience::Everyone,
    },
    {
        .name = tool_name::kSearch,
        .description = "Search file contents with a regular expression. Returns `file:line: text`.",
        .parameters =
            [] {
              json p = json::object();
              p["pattern"] = string_property("Regular expression");
              p["path"] = string_property("Folder or file to search in");
              p["glob"] = string_property("Only files matching this pattern");
              p["ignore_case"] = boolean_property();
              return ToolParameters{std::move(p), {"pattern"}};
            },
        .prepare = prepare_search,
        .audience = Audience::Everyone,
    },
    {
        .name = tool_name::kWebFetch,
        .description = "Fetch a public web page and return its text.",
        .parameters =
            [] {
              json p = json::object();
              p["url"] = string_property("http or https address");
              return ToolParameters{std::move(p), {"url"}};
            },
        .prepare = prepare_web_fetch,
        .audience = Audience::Everyone,
    },
    {
        .name = tool_name::kEditFile,
        .description =
            "Replace an exact piece of text in a file. `old_string` must appear exactly once "
            "unless `replace_all` is true. Read the file first.",
        .parameters =
            [] {
              json p = json::object();
              p["path"] = string_property("File to change");
              p["old_string"] = string_property("Exact text to replace");
              p["new_string"] = string_property("Replacement");
              p["replace_all"] = boolean_property();
              return ToolParameters{std::move(p), {"path", "old_string", "new_string"}};
            },
        .prepare = prepare_edit_file,
        .audience = Audience::Workers,
    },
    {
        .name = tool_name::kWriteFile,
        .description = "Create a file, or replace all of its content. Read an existing file before "
                       "replacing it.",
        .parameters =
            [] {
              json p = json::object();
              p["path"] = string_property("File to write");
              p["content"] = string_property("Full content");
              return ToolParameters{std::move(p), {"path", "content"}};
            },
        .prepare = prepare_write_file,
        .audience = Audience::Workers,
    },
    {
        .name = tool_name::kRunCommand,
        .description =
            "Run one non interactive command line in the project folder (PowerShell on Windows, "
            "sh elsewhere) and return its output. Set background for servers, watchers and "
            "programs that wait for input.",
        .parameters =
            [] {
              json p = json::object();
              p["command"] = string_property("The command line");
              p["timeout_seconds"] = integer_property("Default 120, at most 600");
              p["background"] = boolean_property("Keep it running and return at once with an id");
              p["unsandboxed"] = boolean_property(
                  "Run outside the sandbox. Only when a command must write outside the project. "
                  "The person is asked");
              return ToolParameters{std::move(p), {"command"}};
            },
        .prepare = prepare_run_command,
        .audience = Audience::Workers,
    },
    {
        .name = tool_name::kProcessOutput,
        .description = "Read what a background command printed since the last look.",
        .parameters =
            [] {
              json p = json::object();
              p["id"] = string_property("The id run_command returned");
              p["wait_seconds"] = integer_property("Wait this long for output, at most 60");
              return ToolParameters{std::move(p), {"id"}};
            },
        .prepare = prepare_process_output,
        .audience = Audience::Workers,
    },
    {
        .name = tool_name::kProcessInput,
        .description = "Send one line to the input of a background command.",
        .parameters =
            [] {
              json p = json::object();
              p["id"] = string_property("The id");
              p["text"] = string_property("The line");
              return ToolParameters{std::move(p), {"id", "text"}};
            },
        .prepare = prepare_process_input,
        .audience = Audience::Workers,
    },
    {
        .name = tool_name::kProcessKill,
        .description = "Stop a background command.",
        .parameters =
            [] {
              json p = json::object();
              p["id"] = string_property("The id");
              return ToolParameters{std::move(p), {"id"}};
            },
        .prepare = prepare_process_kill,
        .audience = Audience::Workers,
    },
    {
        .name = tool_name::kTodoWrite,
        .description =
            "Replace the task list shown to the person. Use it for work with three or more steps "
            "and keep it current.",
        .parameters =
            [] {
              json p = json::object();
              p["todos"] = todos_property();
              return ToolParameters{std::move(p), {"todos"}};
            },
        .prepare = nullptr,
        .audience = Audience::MainAgent,
    },
    {
        .name = tool_name::kTask,
        .description =
            "Hand a self contained task to a helper agent and get its report. Several task calls "
            "in one answer run at the same time. A research helper only reads; a work helper can "
            "also edit files and run commands, so give helpers that work at once separate files.",
        .parameters =
            [] {
              json p = json::object();
              p["description"] = string_property("A few words naming the task");
              p["prompt"] = string_property("Everything the helper needs to know");
              p["mode"] = string_enum({"research", "work"});
              return ToolParameters{std::move(p), {"description", "prompt"}};
            },
        .prepare = nullptr,
        .audience = Audience::MainAgent,
    },
    {
        .name = tool_name::kSkill,
        .description = "Read the instructions of a skill, or a file that comes with it.",
        .parameters =
            [] {
              json p = json::object();
              p["name"] = typed_schema("string");
              p["file"] = typed_schema("string");
              return ToolParameters{std::move(p), {"name"}};
            },
        .prepare = prepare_skill,
        .audience = Audience::Skills,
    },
};

std::vector<json> definitions_where(bool (*offered)(Audience)) {
  std::vector<json> list;
  for (const BuiltinTool& tool : kBuiltinTools) {
    if (offered(tool.audience)) list.push_back(builtin_tool_definition(tool));
  }
  return list;
}

}  // namespace

std::span<const BuiltinTool> builtin_tools() {
  return kBuiltinTools;
}

const BuiltinTool* find_builtin_tool(std::string_view name) {
  auto it = std::ranges::find(kBuiltinTools, name, &BuiltinTool::name);
  return it == std::end(kBuiltinTools) ? nullptr : &*it;
}

json builtin_tool_definition(const BuiltinTool& tool) {
  ToolParameters parameters = tool.parameters();
  return tool_definition(tool.name, tool.description, std::move(parameters.properties),
                         parameters.required);
}

std::vector<json> readonly_tool_definitions() {
  return definitions_where([](Audience audience) { return audience == Audience::Everyone; });
}

std::vector<json> all_tool_definitions() {
  return definitions_where([](Audience audience) { return audience != Audience::Skills; });
}

json skill_tool_definition() {
  return builtin_tool_definition(*find_builtin_tool(tool_name::kSkill));
}

std::vector<json> work_helper_tool_definitions(std::vector<json> offered) {
  std::erase_if(offered, [](const json& definition) {
    const std::string* name = definition_name(definition);
    if (name == nullptr) return false;
    const BuiltinTool* tool = find_builtin_tool(*name);
    return tool != nullptr && tool->audience == Audience::MainAgent;
  });
  return offered;
}

Result<PreparedCall> prepare_tool_call(const ToolContext& context, std::string_view name,
                                       const json& args) {
  const BuiltinTool* tool = find_builtin_tool(name);
  if (tool == nullptr || tool->prepare == nullptr) {
    return fail(fmt::format("Unknown tool '{}'.", name));
  }
  return tool->prepare(context, args);
}

}  // namespace tarnix::tools
