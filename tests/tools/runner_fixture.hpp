/*
 * Splits a tool call into its two steps: prepare() checks the arguments, and run() hands the
 * resulting action to run_builtin_tool with the shared context and cancel token.
 */
#pragma once
// A project folder with a tool context, and the calls that prepare and run
// built-in tools in it.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/builtin_tools.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

class Runner : public ::testing::Test {
 protected:
  Runner()
      : project(session::open_project_folder(dir.path().string()).value()),
        context(new_tool_context(project, UseSandbox::No)) {}

  // A refusal marks the test as failed but returns an empty PreparedCall, so the test goes on to
  // its next line.
  PreparedCall prepare(std::string_view name, const nlohmann::json& args) {
    auto prepared = prepare_tool_call(context, name, args);
    EXPECT_TRUE(prepared.has_value())
        << name << " " << args.dump() << ": " << (prepared ? "" : prepared.error().message);
    return prepared.value_or(PreparedCall{});
  }

  ToolRunResult run(const PreparedCall& call) {
    return run_builtin_tool(call.action, context, cancel);
  }

  // Takes extra by value because it adds the path to it, replacing a "path" already there.
  ToolRunResult read(const std::string& path, nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = path;
    return run(prepare("read_file", extra));
  }

  ToolRunResult list(const std::string& path) { return run(prepare("list_dir", {{"path", path}})); }

  tarnix::testing::TempDir dir;
  tarnix::testing::TempDir outside;
  // Has to follow dir and precede context, which are built in that order.
  fs::path project;
  ToolContext context;
  CancelToken cancel;
};

}  // namespace tarnix::tools
