/*
 * Checks how prepare_tool_call turns a tool name and JSON arguments into either an error text or a
 * PreparedCall that carries what an approval needs plus the typed action. The tests share a
 * fixture that fills a temporary project, and its prepare() parses a JSON literal and passes it on
 * with the context. No prepared action is run, so the files stay as the fixture wrote them. The
 * context carries state that decides outcomes: a recorded read lets write_file replace a file, and
 * a sandbox setting changes what run_command reports. Where another function owns an error text,
 * the expected text is taken from that function.
 */
#include "tools/prepared_call.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "json/node.hpp"
#include "session/project_paths.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_tools.hpp"
#include "tools/text_files.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;
using session::ApprovalKind;
using session::preview::Command;
using session::preview::Diff;
using session::preview::None;
using session::preview::Url;

// Takes value() without a check, so the text must be valid JSON. It need not be an object: "[1]"
// passes through here and is refused by the tool instead.
nlohmann::json args_of(const std::string& text) {
  return json::parse_value(text).value();
}

// Builds the project anew for each test, so a read recorded in one test or a sandbox set in it
// does not reach the next.
class Prepare : public ::testing::Test {
 protected:
  Prepare()
      : project(session::open_project_folder(dir.path().string()).value()),
        context(new_tool_context(project, UseSandbox::No)) {
    // Two short lines, so that the write and edit tests can count exactly what a diff adds and
    // removes.
    dir.write("a.txt", "one\ntwo\n");
    dir.write(".env", "KEY=1\n");
    dir.write(".mcp.json", "{}\n");
    // The length is given because a string built from the bare literal would end at the zero byte
    // and hold only "ab", which is not binary.
    dir.write("bin.dat", std::string("ab\0cd", 5));
    dir.write("sub/b.txt", "b\n");
    outside.write("secret.txt", "x\n");
    // A link inside the project to a folder beside it, so that "out/secret.txt" looks like a
    // project path but leads out.
    fs::create_directory_symlink(outside.path(), project / "out");
  }

  // Returns the result unopened, so that a test can look at either the refusal or the prepared
  // call.
  Result<PreparedCall> prepare(std::string_view name, const std::string& args) {
    return prepare_tool_call(context, name, args_of(args));
  }

  testing::TempDir dir;
  testing::TempDir outside;
  // Declared after dir and before context because members are built in declaration order: project
  // comes from dir.path(), and context from project.
  fs::path project;
  ToolContext context;
};

TEST_F(Prepare, RefusalTexts) {
  struct Case {
    std::string name;
    std::string args;
    std::string error;
  };
  // The rows also fix the order of the checks. a.txt without content is refused for not having
  // been read, while new.txt gets as far as the missing content; gone.txt is reported missing
  // before its absent new_string. An argument of the wrong type counts as absent, and tool names
  // are case-sensitive. The blank command holds U+3000, so trimming covers more than ASCII spaces.
  // "localhost:8080" parses with "localhost" as its scheme, hence the scheme message and not the
  // one for an invalid address.
  const Case cases[] = {
      {"Read_File", R"({"path":"a.txt"})", "Unknown tool 'Read_File'."},
      {"task", "{}", "Unknown tool 'task'."},
      {"read_file", R"({"path":7})", "The 'path' argument is required."},
      {"read_file", "[1]", "The 'path' argument is required."},
      {"glob", "{}", "The 'pattern' argument is required."},
      {"search", R"({"pattern":null})", "The 'pattern' argument is required."},
      {"write_file", R"({"path":"a.txt","content":"x"})", "Read a.txt before replacing it."},
      {"write_file", R"({"path":"a.txt"})", "Read a.txt before replacing it."},
      {"write_file", R"({"path":"new.txt"})", "The 'content' argument is required."},
      {"write_file", R"({"path":"bin.dat","content":"x"})", "bin.dat is a binary file."},
      {"write_file", R"({"path":"sub","content":"x"})", "sub is a folder."},
      {"edit_file", R"({"path":"gone.txt","old_string":"a"})",
       "gone.txt does not exist. Use write_file to create it."},
      {"edit_file", R"({"path":"a.txt","new_string":"x"})",
       "The 'old_string' argument is required."},
      {"edit_file", R"({"path":"a.txt","old_string":"one"})",
       "The 'new_string' argument is required."},
      {"run_command", R"({"command":" \t\u3000 "})", "The command is empty."},
      {"run_command", R"({"command":["ls"]})", "The 'command' argument is required."},
      {"process_input", R"({"id":"bg1"})", "The 'text' argument is required."},
      {"process_output", "{}", "The 'id' argument is required."},
      {"process_kill", R"({"id":1})", "The 'id' argument is required."},
      {"skill", "{}", "The 'name' argument is required."},
      {"web_fetch", "{}", "The 'url' argument is required."},
      {"web_fetch", R"({"url":"example.com"})", "That is not a valid web address."},
      {"web_fetch", R"({"url":"ftp://example.com/x"})",
       "Only http and https addresses can be fetched."},
      {"web_fetch", R"({"url":"localhost:8080"})", "Only http and https addresses can be fetched."},
      {"web_fetch", R"({"url":"https://me@example.com/"})",
       "Addresses with a user name or password are not fetched."},
      {"web_fetch", R"({"url":"https://:pw@example.com/"})",
       "Addresses with a user name or password are not fetched."},
  };
  for (const Case& c : cases) {
    auto prepared = prepare(c.name, c.args);
    // Stops the test here, because the next line reads error(), which is only there when the call
    // was refused.
    ASSERT_FALSE(prepared.has_value()) << c.name << " " << c.args;
    EXPECT_EQ(prepared.error().message, c.error) << c.name << " " << c.args;
  }
}

TEST_F(Prepare, PathsLeavingTheProjectAreRefusedWithTheResolverText) {
  // Three ways out of the project: a parent step, a link inside it, and an absolute path.
  const std::string paths[] = {"../x.txt", "out/secret.txt",
                               (outside.path() / "secret.txt").string()};
  for (const std::string& path : paths) {
    const std::string expected = session::resolve_project_path(project, path).error().message;
    // Without this, a resolver and a tool that both gave an empty message would still agree.
    EXPECT_NE(expected, "");
    for (std::string_view tool :
         {"read_file", "list_dir", "write_file", "edit_file", "search", "glob"}) {
      // The pattern is there for search and glob, which would otherwise be refused for lacking it.
      // write_file gets no content and edit_file no old_string, so the path has to be checked
      // before those arguments.
      auto prepared = prepare(tool, nlohmann::json{{"path", path}, {"pattern", "*"}}.dump());
      ASSERT_FALSE(prepared.has_value()) << tool << " " << path;
      EXPECT_EQ(prepared.error().message, expected) << tool << " " << path;
    }
  }
}

TEST_F(Prepare, ReadFileNumbers) {
  struct Case {
    std::string args;
    std::uint64_t offset;
    std::uint64_t limit;
  };
  // A missing offset is 1 and a missing limit 2000; whole numbers are brought into range, so limit
  // 0 becomes 1 and 5000 becomes 2000. Negative numbers, floats such as 2.0 or 1e1, and strings
  // are not converted but give the default. The last row has the largest 64-bit offset, which is
  // kept, and a limit one above it, which no longer fits and ends as 2000.
  const Case cases[] = {
      {R"({"path":"a.txt"})", 1, 2000},
      {R"({"path":"a.txt","offset":0,"limit":0})", 1, 1},
      {R"({"path":"a.txt","offset":5,"limit":5000})", 5, 2000},
      {R"({"path":"a.txt","offset":-3,"limit":2.0})", 1, 2000},
      {R"({"path":"a.txt","offset":2.0,"limit":"7"})", 1, 2000},
      {R"({"path":"a.txt","offset":"7","limit":1e1})", 1, 2000},
      {R"({"path":"a.txt","offset":18446744073709551615,"limit":18446744073709551616})",
       18446744073709551615u, 2000},
  };
  for (const Case& c : cases) {
    auto prepared = prepare("read_file", c.args);
    ASSERT_TRUE(prepared.has_value()) << c.args << prepared.error().message;
    EXPECT_EQ(prepared->action, ToolAction(action::ReadFile{project / "a.txt", c.offset, c.limit}))
        << c.args;
  }
}

TEST_F(Prepare, ApprovalDataOfTheReadingTools) {
  // The title is the cleaned path relative to the project, not the text the model sent.
  auto read = prepare("read_file", R"({"path":"./sub/../a.txt"})").value();
  EXPECT_EQ(read, (PreparedCall{"a.txt", "", std::nullopt, ApprovalKind::Read, None{},
                                action::ReadFile{project / "a.txt", 1, 2000}}));
  // Reading sends the content on, so this text is longer than the one for searching or editing the
  // same file.
  auto secret = prepare("read_file", R"({"path":".env"})").value();
  EXPECT_EQ(secret.risk,
            "this file usually holds secrets, and its content would be sent to the model");

  // The path is optional for list_dir, so a value of the wrong type means the project folder,
  // where read_file refuses the same argument.
  EXPECT_EQ(
      prepare("list_dir", R"({"path":7})").value(),
      (PreparedCall{".", "", std::nullopt, ApprovalKind::Read, None{}, action::ListDir{project}}));
  // The pattern is the title; the folder shows up only in the action, already resolved.
  EXPECT_EQ(prepare("glob", R"({"pattern":"**/*.txt","path":"sub"})").value(),
            (PreparedCall{"**/*.txt", "", std::nullopt, ApprovalKind::Read, None{},
                          action::GlobFiles{"**/*.txt", project / "sub"}}));
  // An empty glob is the same as none, and the string "true" is not a boolean, so ignore_case
  // stays false.
  EXPECT_EQ(prepare("search", R"({"pattern":"KEY","glob":"","ignore_case":"true"})").value(),
            (PreparedCall{"KEY", "", std::nullopt, ApprovalKind::Read, None{},
                          action::SearchFiles{"KEY", project, std::nullopt, false}}));
  EXPECT_EQ(
      prepare("search", R"({"pattern":"K","path":".env","glob":"*.x","ignore_case":true})").value(),
      (PreparedCall{"K", "", "this file usually holds secrets", ApprovalKind::Read, None{},
                    action::SearchFiles{"K", project / ".env", "*.x", true}}));
  // An empty file name also counts as absent, which leaves nullopt in the action.
  EXPECT_EQ(prepare("skill", R"({"name":"deploy","file":""})").value(),
            (PreparedCall{"deploy", "", std::nullopt, ApprovalKind::Read, None{},
                          action::ReadSkill{"deploy", std::nullopt}}));
  EXPECT_EQ(prepare("skill", R"({"name":"deploy","file":"a.md"})").value().action,
            ToolAction(action::ReadSkill{"deploy", "a.md"}));
}

TEST_F(Prepare, ProcessTools) {
  // The wait is 5 seconds by default and at most 60. The calls below show that an explicit 0 is
  // kept and that 100 becomes 60.
  EXPECT_EQ(prepare("process_output", R"({"id":"bg1"})").value(),
            (PreparedCall{"bg1", "", std::nullopt, ApprovalKind::Read, None{},
                          action::ProcessOutput{"bg1", 5}}));
  EXPECT_EQ(prepare("process_output", R"({"id":"bg1","wait_seconds":0})").value().action,
            ToolAction(action::ProcessOutput{"bg1", 0}));
  EXPECT_EQ(prepare("process_output", R"({"id":"bg1","wait_seconds":100})").value().action,
            ToolAction(action::ProcessOutput{"bg1", 60}));
  // The approval key names the process, not the text, so other input to bg2 gets the same key; the
  // text itself is in the title and the preview.
  EXPECT_EQ(prepare("process_input", R"({"id":"bg2","text":"y"})").value(),
            (PreparedCall{"bg2 < y", "input:bg2", std::nullopt, ApprovalKind::Command, Command{"y"},
                          action::ProcessInput{"bg2", "y"}}));
  // Text sent to a running process may reach a shell, so it is checked for risk as a command is.
  EXPECT_TRUE(prepare("process_input", R"({"id":"bg2","text":"rm -rf /"})").value().risk);
  // Stopping a process has the kind Read and an empty key, unlike sending input to it.
  EXPECT_EQ(prepare("process_kill", R"({"id":"bg3"})").value(),
            (PreparedCall{"bg3", "", std::nullopt, ApprovalKind::Read, None{},
                          action::ProcessKill{"bg3"}}));
}

TEST_F(Prepare, RunCommand) {
  // Outer blanks and the newline are cut before the title, preview and action are filled. The key
  // keeps "git status" and leaves out the option --short.
  auto call = prepare("run_command", R"({"command":"  git status --short\n"})").value();
  EXPECT_EQ(call, (PreparedCall{"git status --short", "cmd:git status", std::nullopt,
                                ApprovalKind::Command, Command{"git status --short"},
                                action::RunCommand{"git status --short", 120, false, false}}));
  // Timeouts are held between 1 and 600 seconds, with 120 as the default: 0 becomes 1 here, and
  // 1000 becomes 600 below.
  EXPECT_EQ(prepare("run_command", R"({"command":"ls","timeout_seconds":0,"background":true})")
                .value()
                .action,
            ToolAction(action::RunCommand{"ls", 1, true, false}));
  EXPECT_EQ(prepare("run_command", R"({"command":"ls","timeout_seconds":1000})").value().action,
            ToolAction(action::RunCommand{"ls", 600, false, false}));
  EXPECT_TRUE(prepare("run_command", R"({"command":"rm -rf /"})").value().risk);

  // With no sandbox in the context there is nothing to leave, so the request adds no risk and the
  // action's last flag stays false.
  auto no_sandbox = prepare("run_command", R"({"command":"ls","unsandboxed":true})").value();
  EXPECT_EQ(no_sandbox.risk, std::nullopt);
  EXPECT_EQ(no_sandbox.action, ToolAction(action::RunCommand{"ls", 120, false, false}));

  // Changes the shared context, so the checks that need a context without a sandbox have to come
  // before this line.
  context.sandbox = exec::SandboxSettings{};
  auto outside_sandbox = prepare("run_command", R"({"command":"ls","unsandboxed":true})").value();
  EXPECT_EQ(outside_sandbox.risk, "runs outside the sandbox");
  EXPECT_EQ(outside_sandbox.action, ToolAction(action::RunCommand{"ls", 120, false, true}));
  // Only a real boolean lifts the sandbox; the number 1 leaves the command inside.
  EXPECT_EQ(prepare("run_command", R"({"command":"ls","unsandboxed":1})").value().action,
            ToolAction(action::RunCommand{"ls", 120, false, false}));
}

TEST_F(Prepare, WebFetch) {
  // The scheme and host are lowercased and the empty path becomes "/". Title, preview and action
  // all carry this one form, so what is approved is what would be fetched.
  EXPECT_EQ(
      prepare("web_fetch", R"({"url":"HTTP://Example.COM"})").value(),
      (PreparedCall{"http://example.com/", "net:example.com", std::nullopt, ApprovalKind::Network,
                    Url{"http://example.com/"}, action::WebFetch{"http://example.com/", false}}));
  const std::string local = "this address is on this computer or the local network";
  struct Case {
    std::string url;
    std::string key;
  };
  // The key is the host without scheme, port or path. Besides loopback and private addresses, a
  // name without a dot, such as "printer", counts as local.
  for (const Case& c :
       {Case{"http://localhost:8080/x", "net:localhost"},
        Case{"http://127.0.0.1:3000", "net:127.0.0.1"}, Case{"https://printer/", "net:printer"},
        Case{"http://[::1]/", "net:[::1]"}, Case{"http://10.1.2.3/", "net:10.1.2.3"}}) {
    auto call = prepare("web_fetch", nlohmann::json{{"url", c.url}}.dump()).value();
    EXPECT_EQ(call.approval_key, c.key) << c.url;
    EXPECT_EQ(call.risk, local) << c.url;
    // The action carries the finding too, so the fetch itself can tell that a local address was
    // approved.
    EXPECT_TRUE(std::get<action::WebFetch>(call.action).local) << c.url;
  }
}

TEST_F(Prepare, WriteFileNeedsAReadOfAnExistingFile) {
  // Neither the folder nor the file exists yet. No earlier read is needed then, and the action
  // holds nullopt in place of an old text.
  auto created = prepare("write_file", R"({"path":"new/c.txt","content":"hi\n"})").value();
  EXPECT_EQ(created.title, "new/c.txt");
  EXPECT_EQ(created.approval_key, "edit");
  EXPECT_EQ(created.kind, ApprovalKind::Edit);
  EXPECT_EQ(created.risk, std::nullopt);
  EXPECT_EQ(created.preview,
            session::Preview(Diff{"new/c.txt", "--- new/c.txt\n+++ new/c.txt\n@@ -0,0 +1 @@\n+hi\n",
                                  1, 0, true}));
  EXPECT_EQ(created.action,
            ToolAction(action::WriteFile{project / "new/c.txt", "hi\n", std::nullopt}));

  // Stands in for an earlier read_file call. The path has to be the resolved one, as the set
  // compares exact paths.
  remember_read_file(context, project / "a.txt");
  auto replaced = prepare("write_file", R"({"path":"a.txt","content":"one\n"})").value();
  const auto& diff = std::get<Diff>(replaced.preview);
  EXPECT_EQ(diff.path, "a.txt");
  EXPECT_EQ(diff.added, 0u);
  EXPECT_EQ(diff.removed, 1u);
  EXPECT_FALSE(diff.created);
  EXPECT_NE(diff.diff.find("-two\n"), std::string::npos);
  // The last field is the text found while preparing, next to the new text that would replace it.
  EXPECT_EQ(replaced.action,
            ToolAction(action::WriteFile{project / "a.txt", "one\n", "one\ntwo\n"}));
}

// edit_file has no action of its own: the replacement is worked out while preparing and becomes a
// WriteFile with the whole new text. Unlike write_file, it works here with no read recorded.
TEST_F(Prepare, EditFileComputesTheNewText) {
  auto edit =
      prepare("edit_file", R"({"path":"a.txt","old_string":"two","new_string":"2"})").value();
  EXPECT_EQ(edit.approval_key, "edit");
  EXPECT_EQ(edit.action,
            ToolAction(action::WriteFile{project / "a.txt", "one\n2\n", "one\ntwo\n"}));
  const auto& diff = std::get<Diff>(edit.preview);
  EXPECT_EQ(diff.added, 1u);
  EXPECT_EQ(diff.removed, 1u);
  EXPECT_FALSE(diff.created);

  // Asks edit_text for the message, so that a change of its wording does not break this test.
  const std::string edit_error = edit_text("one\ntwo\n", "three", "3", false).error().message;
  auto missing = prepare("edit_file", R"({"path":"a.txt","old_string":"three","new_string":"3"})");
  EXPECT_EQ(missing.error().message, edit_error);

  EXPECT_EQ(prepare("edit_file", R"({"path":".mcp.json","old_string":"{}","new_string":"[]"})")
                .value()
                .risk,
            "this file can make other programs run code");
  EXPECT_EQ(
      prepare("edit_file", R"({"path":".env","old_string":"1","new_string":"2"})").value().risk,
      "this file usually holds secrets");
  // The name .env alone would give the secrets text; lying under .tarnix takes precedence. Empty
  // content is accepted, since only a missing argument is refused.
  EXPECT_EQ(prepare("write_file", R"({"path":".tarnix/.env","content":""})").value().risk,
            "this file can make other programs run code");
}

}  // namespace
}  // namespace tarnix::tools
