// Whole conversations with the built program against the fake model
// service, with the key in the real Secret Service of a private keyring.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/mcp_files.hpp"
#include "host/turn_setup.hpp"
#include "platform/sandbox.hpp"
#include "program_runs.hpp"
#include "session/api_key_store.hpp"
#include "session/project_paths.hpp"
#include "session/session_store.hpp"
#include "session/settings.hpp"
#include "support/fake_model_service.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace session = tarnix::session;
using nlohmann::json;
using tarnix::testing::Env;
using tarnix::testing::FakeModelService;
using tarnix::testing::Outcome;
using tarnix::testing::run_tarnix;
using tarnix::testing::TempDir;
using tarnix::testing::TerminalRun;
using namespace std::chrono_literals;

namespace {

// Starts a terminal colour sequence. The one-shot test puts it into a reply to see that it is
// dropped on the way to standard output.
const std::string kEsc = "\x1b";

// Reads raw bytes, so the exact comparisons below see line ends as they were written. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// False both when the kernel reports no Landlock ABI and when the one it reports is older than the
// program's minimum.
bool landlock() {
  auto abi = tarnix::platform::landlock_abi();
  return abi && *abi >= tarnix::platform::kMinLandlockAbi;
}

// One tool call in the form the fake service's replies use. The id ties the call to the `after`
// rule that continues the script and to the `tool_answer` lookup.
json call(std::string id, std::string name, json arguments) {
  return {{"id", std::move(id)}, {"name", std::move(name)}, {"arguments", std::move(arguments)}};
}

// After the call `id` was answered, the model asks for `next` calls, or
// answers `text`.
json after(std::string id, json reply) {
  return {{"match", {{"tool_call_id", std::move(id)}}}, {"times", 1}, {"reply", std::move(reply)}};
}

// Asking for the role as well as the text keeps this rule to the opening round of a turn: in later
// rounds the last message is a tool's answer, and the `after` rules take over.
json on_prompt(std::string text, json reply) {
  return {{"match", {{"last_content", std::move(text)}, {"last_role", "user"}}},
          {"times", 1},
          {"reply", std::move(reply)}};
}

// The text of the tool message answering `id` in a chat request.
std::string tool_answer(const tarnix::testing::RecordedRequest& request, std::string_view id) {
  const json body = request.json();
  for (const json& m : body["messages"]) {
    // `value` with a default passes over messages that lack the field, such as system and user
    // messages, where `at` would throw.
    if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == id) {
      return m["content"].get<std::string>();
    }
  }
  // A readable marker instead of an exception, so a missing answer shows up in the text of the
  // failed comparison.
  return "<no answer>";
}

// Gives each test its own data folder, project folder and a folder outside the project, and a
// service that the test scripts itself. A test calls `serve` first, then starts the program with
// `args()` and `env()`, and afterwards looks at the recorded requests and the files left behind.
// The program runs as a separate process, so those folders, the keyring and the service are all
// that it shares with the test.
class Conversation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tarnix::testing::private_keyring()) GTEST_SKIP() << "no private keyring";
    // A fatal failure in SetUp keeps the test body from running, so no conversation starts without
    // a key.
    ASSERT_TRUE(session::store_api_key("sk-test"));
    project_dir.write("notes.txt", "old line\n");
    // The path is taken through the host's own functions instead of straight from the temporary
    // folder, because the tests compare it with the banner and the saved session and use it as the
    // key for trust.
    project =
        tarnix::host::project_text(*session::open_project_folder(project_dir.path().string()));
    write_settings(default_settings());
  }

  // Where commands cannot be confined, the conversations run without the
  // sandbox.
  static session::Settings default_settings() {
    session::Settings settings;
    settings.sandbox = landlock();
    return settings;
  }
  void TearDown() override { (void)session::delete_api_key(); }

  // Must run before `env()`, which reads the service's address, and before `chats()`, which
  // dereferences the service. Calling it again would replace the service and its record of
  // requests.
  void serve(json chat) { service = std::make_unique<FakeModelService>(json{{"chat", chat}}); }

  // Built anew on each call, so a test can append its own variables without touching later runs.
  // Before any service exists it names a fixed loopback port.
  Env env() const {
    return {{"TARNIX_SITE", service ? service->base_url() : "http://127.0.0.1:1"},
            {"XDG_DATA_HOME", data.path().string()}};
  }
  // Has to be the same folder the program finds under XDG_DATA_HOME, because the tests write
  // settings there beforehand and read sessions from it afterwards.
  fs::path data_dir() const { return data.path() / "io.osprel.desktop"; }
  fs::path sessions() const { return data_dir() / "sessions"; }
  void write_settings(const session::Settings& settings) {
    ASSERT_TRUE(session::write_settings_file(data_dir(), settings));
  }
  // The project comes first and the test's own options follow: `args({"-p", "x"})` gives --cwd,
  // the project, -p, x.
  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> all = {"--cwd", project};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  std::vector<tarnix::testing::RecordedRequest> chats() const {
    return service->requests("/v1/chat/completions");
  }

  // Members are destroyed in reverse order, so the service goes before the project text and the
  // folders.
  TempDir data, project_dir, outside;
  std::string project;
  std::unique_ptr<FakeModelService> service;
};

}  // namespace

// The model lists and reads, edits with the person's yes, runs a command in
// the sandbox and one in the background, and answers; a later --continue
// sends the whole history back.
TEST_F(Conversation, AScriptedConversationInTheTerminal) {
  const std::string outside_file = (outside.path() / "x.txt").string();
  // Each rule leads to the next by call id: the prompt yields c1, the answer to c1 yields c2, and
  // so on until the answer to c6 brings the closing text. The last rule stays unused until the
  // second run of the program.
  serve(json::array(
      {on_prompt("tidy the notes",
                 {{"text", "Looking."}, {"tool_calls", {call("c1", "list_dir", {{"path", "."}})}}}),
       after("c1", {{"tool_calls", {call("c2", "read_file", {{"path", "notes.txt"}})}}}),
       after("c2", {{"tool_calls",
                     {call("c3", "edit_file",
                           {{"path", "notes.txt"},
                            {"old_string", "old line"},
                            {"new_string", "new line"}})}}}),
       after("c3", {{"tool_calls",
                     {call("c4", "run_command",
                           {{"command", "echo inside > made.txt; (echo out > " + outside_file +
                                            ") 2>/dev/null && echo wrote-outside || "
                                            "echo refused-outside"}})}}}),
       after("c4", {{"tool_calls",
                     {call("c5", "run_command",
                           {{"command", "echo bg-output-42; sleep 30"}, {"background", true}})}}}),
       after("c5", {{"tool_calls",
                     {call("c6", "process_output", {{"id", "bg1"}, {"wait_seconds", 1}})}}}),
       after("c6", {{"text", "All tidy."}}), on_prompt("and once more", {{"text", "Again."}})}));
  // Sending standard output to a file separates it from the terminal, which then shows the error
  // stream and the echoed typing. That allows an exact comparison of the output below.
  const fs::path out = data.path() / "stdout.txt";
  {
    TerminalRun run(args(), env(), out);
    // Typed without waiting for a prompt, because the prompt goes to the file and would never
    // appear on the terminal.
    run.type("tidy the notes\r");
    // Every `expect` searches only after the previous match, so this sequence also checks the
    // order: tool mark, question, diff, then the choices.
    ASSERT_TRUE(run.expect("\u2713 list_dir"));
    ASSERT_TRUE(run.expect("edit_file wants to run: "));
    ASSERT_TRUE(run.expect("+new line"));
    ASSERT_TRUE(run.expect("Allow? [y]es, [n]o, [a]lways or say what to do instead: "));
    run.type("y\r");
    ASSERT_TRUE(run.expect("\u2713 edit_file"));
    // Two rounds, for c4 and c5: the yes given to the first command does not cover the second.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(run.expect("run_command wants to run: "));
      ASSERT_TRUE(run.expect("Allow? "));
      run.type("y\r");
    }
    // This mark is the last thing the terminal can be waited on for, since the closing answer goes
    // to the file. The /exit may therefore be typed before the answer is finished; it is read at
    // the next prompt.
    ASSERT_TRUE(run.expect("\u2713 process_output"));
    run.type("/exit\r");
    auto end = run.wait_exit();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, 0) << run.screen();
    EXPECT_EQ(run.screen().find("All tidy."), std::string::npos)
        << "the answer went to the terminal";
  }
  // Standard output holds the banner, the prompts and the answer only.
  EXPECT_EQ(project_dir.read("notes.txt"), "new line\n");
  std::string shown = read_file(out);
  // Rounds that carry only tool calls add nothing here, so "Looking." is followed directly by "All
  // tidy.". The typed lines are missing because the terminal echoes them, not the program's
  // standard output. The final prompt is the one that read /exit.
  EXPECT_EQ(shown, "Tarnix in " + project +
                       " (tarnix:free). /exit to leave, Ctrl+C stops a task.\n\n> Looking.\nAll "
                       "tidy.\n\n> ");

  auto requests = chats();
  // One request for the prompt and one after each of the six tool calls. So `requests[n]` is the
  // first to carry the answer to call number n, which the lookups below rely on.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(project_dir.read("made.txt"), "inside\n");
  // Under the sandbox the inner redirection fails, so the shell skips the `&&` branch and prints
  // the refused marker. Without Landlock the fixture turns the sandbox off and the write would
  // succeed, so there is nothing to check.
  if (landlock()) {
    EXPECT_NE(tool_answer(requests[4], "c4").find("refused-outside"), std::string::npos)
        << tool_answer(requests[4], "c4");
    EXPECT_FALSE(fs::exists(outside_file));
  }
  // The background command's output, from its start or from process_output.
  EXPECT_NE((tool_answer(requests[5], "c5") + tool_answer(requests[6], "c6")).find("bg-output-42"),
            std::string::npos)
      << tool_answer(requests[5], "c5") << tool_answer(requests[6], "c6");

  auto heads = session::list_sessions(sessions());
  // All seven requests belong to one saved session, titled after the first prompt.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].project, project);
  EXPECT_EQ(heads[0].title, "tidy the notes");

  // A new process, so the history it sends can only come from the saved session.
  Outcome again = run_tarnix(args({"--continue", "-p", "and once more"}), env());
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "Again.\n");
  requests = chats();
  ASSERT_EQ(requests.size(), 8u);
  // Sixteen messages in all: the system message, the first request, six pairs of a tool call and
  // its answer, the closing "All tidy." and the new request, so 1 + 1 + 12 + 1 + 1.
  const json messages = requests[7].json()["messages"];
  // The system message, the first request, its six rounds, the new request.
  ASSERT_EQ(messages.size(), 1u + 1u + 6u * 2u + 1u + 1u) << messages.dump(1);
  EXPECT_EQ(messages[1]["content"], "tidy the notes");
  // The replayed tool answer must equal the one sent live, so saving and loading may not shorten
  // or reword it.
  EXPECT_EQ(tool_answer(requests[7], "c3"), tool_answer(requests[3], "c3"));
  // Continuing adds to the same session and does not start a second one.
  EXPECT_EQ(session::list_sessions(sessions()).size(), 1u);
}

// A refusal does not end the turn. It goes back to the model as the tool's answer, and the model
// gets another round to reply, which makes two requests.
TEST_F(Conversation, AnsweringNoLeavesTheFileAndTellsTheModel) {
  serve(json::array(
      {on_prompt("change it",
                 {{"tool_calls",
                   {call("c1", "edit_file",
                         {{"path", "notes.txt"}, {"old_string", "old"}, {"new_string", "new"}})}}}),
       after("c1", {{"text", "Understood."}})}));
  TerminalRun run(args(), env());
  ASSERT_TRUE(run.expect("> "));
  run.type("change it\r");
  ASSERT_TRUE(run.expect("Allow? "));
  run.type("n\r");
  ASSERT_TRUE(run.expect("\u2717 edit_file"));
  ASSERT_TRUE(run.expect("Understood."));
  run.type("\x04");  // the end of input ends the program normally
  auto end = run.wait_exit();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(project_dir.read("notes.txt"), "old line\n");
  auto requests = chats();
  ASSERT_EQ(requests.size(), 2u);
  // Compared in full, because this wording is what tells the model not to reach the same end by
  // another route.
  EXPECT_EQ(tool_answer(requests[1], "c1"),
            "The person refused this action. Do not try it again in another way; ask what they "
            "would like instead.");
}

// A "y" typed while the agent works, before the question is shown, answers
// nothing: the question waits for a line typed after it.
TEST_F(Conversation, ALineTypedBeforeTheQuestionIsNoAnswer) {
  // The reply is held back for 1.5 seconds, which leaves time to type the "y" before the edit is
  // asked for.
  json asks = {{"tool_calls",
                {call("c1", "edit_file",
                      {{"path", "notes.txt"}, {"old_string", "old"}, {"new_string", "new"}})}},
               {"stall_ms", 1500}};
  serve(json::array({on_prompt("change it", asks), after("c1", {{"text", "Understood."}})}));
  TerminalRun run(args(), env());
  ASSERT_TRUE(run.expect("> "));
  run.type("change it\r");
  // If this line were taken as the answer, the edit would run and the file would read "new line"
  // at the end.
  run.type("y\r");
  ASSERT_TRUE(run.expect("Allow? "));
  run.type("n\r");
  ASSERT_TRUE(run.expect("\u2717 edit_file"));
  ASSERT_TRUE(run.expect("Understood."));
  run.type("/exit\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(project_dir.read("notes.txt"), "old line\n");
  auto requests = chats();
  // Two requests also show that the early "y" was not sent to the model as a request of its own.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(tool_answer(requests[1], "c1").find("refused"), std::string::npos);
}

// Ctrl+C as the terminal sends it: the streaming turn stops at once and
// keeps what was said; at the prompt, Ctrl+C ends the program.
TEST_F(Conversation, CtrlCStopsAStreamingTurnAndEndsTheProgramAtThePrompt) {
  // The stream sends one piece of text and then stalls without closing, so the turn cannot end by
  // itself and only Ctrl+C can bring "[stopped]".
  serve(json::array({on_prompt(
      "tell a long story", {{"events", {{{"text", "Once upon a time"}}, {{"stall", true}}}}})}));
  TerminalRun run(args(), env());
  ASSERT_TRUE(run.expect("> "));
  run.type("tell a long story\r");
  ASSERT_TRUE(run.expect("Once upon a time"));
  // Taken before the key is sent, so the one-second limit covers the whole way from the key press
  // to the mark on the screen.
  const auto pressed = std::chrono::steady_clock::now();
  run.type("\x03");
  ASSERT_TRUE(run.expect("[stopped]"));
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s);
  // Matches only a prompt printed after "[stopped]". The session is read from disk after this
  // point, while the program is still running.
  ASSERT_TRUE(run.expect("> "));

  auto heads = session::list_sessions(sessions());
  ASSERT_EQ(heads.size(), 1u);
  auto saved = session::load_session(sessions(), heads[0].id);
  ASSERT_TRUE(saved);
  // At least one more item must follow the partial answer at index 1. The check also makes the
  // index below valid.
  ASSERT_GE(saved->transcript.size(), 3u);
  auto* said = std::get_if<session::item::Assistant>(&saved->transcript[1]);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->text, "Once upon a time");
  // The partial answer is kept in the messages as well as in the transcript, and it is the last
  // message there.
  EXPECT_EQ(saved->messages.back().content, "Once upon a time");

  run.type("\x03");
  auto end = run.wait_exit();
  ASSERT_TRUE(end);
  // At the prompt the program ends by the signal itself, so the exit status carries SIGINT and not
  // an ordinary code.
  EXPECT_EQ(end->signal, SIGINT);
}

// Unlike Ctrl+C at the prompt, an interrupted one-shot run ends normally with a failure code, so a
// calling script can tell that the answer is incomplete.
TEST_F(Conversation, AOneShotRunCutShortByCtrlCEndsWithCodeOne) {
  serve(json::array({on_prompt(
      "tell a long story", {{"events", {{{"text", "Once upon a time"}}, {{"stall", true}}}}})}));
  TerminalRun run(args({"-p", "tell a long story"}), env());
  ASSERT_TRUE(run.expect("Once upon a time"));
  run.type("\x03");
  ASSERT_TRUE(run.expect("[stopped]"));
  auto end = run.wait_exit();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 1);
  EXPECT_EQ(run.screen().find("> "), std::string::npos) << "a one-shot run shows no prompt";
}

// A question waiting when Ctrl+C comes is denied, and the next typed line
// is the next request, not a late answer to it.
TEST_F(Conversation, CtrlCDeniesAWaitingQuestion) {
  // There is no rule for the answer to c1, because the stopped turn must not send another request.
  serve(json::array(
      {on_prompt("edit please",
                 {{"tool_calls",
                   {call("c1", "edit_file",
                         {{"path", "notes.txt"}, {"old_string", "old"}, {"new_string", "new"}})}}}),
       on_prompt("hello", {{"text", "Hi."}})}));
  TerminalRun run(args(), env());
  ASSERT_TRUE(run.expect("> "));
  run.type("edit please\r");
  ASSERT_TRUE(run.expect("Allow? "));
  run.type("\x03");
  ASSERT_TRUE(run.expect("[stopped]"));
  ASSERT_TRUE(run.expect("> "));
  run.type("hello\r");
  ASSERT_TRUE(run.expect("Hi."));
  run.type("/exit\r");
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(project_dir.read("notes.txt"), "old line\n");
  auto requests = chats();
  // One request per typed line: the denial alone sent nothing.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].json()["messages"].back()["content"], "hello");
  // The denied call still has its answer in the history, sent along with the next request, so c1
  // is not left open.
  EXPECT_NE(tool_answer(requests[1], "c1").find("refused"), std::string::npos);
}

TEST_F(Conversation, OneShotRunsPrintOnlyTheAnswerAndExitByTheirEnd) {
  serve(json::array(
      {on_prompt("hi", {{"text", "Hi " + kEsc + "[31mthere" + kEsc + "[0m\r\a!\u009b"}}),
       on_prompt(
           "fail",
           {{"status", 402},
            {"body",
             {{"error", {{"code", "insufficient_balance"}, {"message", "No credit left."}}}}}}),
       on_prompt("edit", {{"tool_calls",
                           {call("c1", "write_file", {{"path", "n.txt"}, {"content", "x"}})}}}),
       after("c1", {{"text", "Could not."}})}));

  Outcome hi = run_tarnix(args({"-p", "hi"}), env());
  EXPECT_EQ(hi.code, 0) << hi.err;
  // Only the control characters go: the escape bytes, the carriage return, the bell and U+009B.
  // The printable rest of each colour sequence stays as plain text, and a line end is added.
  EXPECT_EQ(hi.out, "Hi [31mthere[0m!\n");
  EXPECT_EQ(hi.err, "");

  Outcome fail = run_tarnix(args({"--print", "fail"}), env());
  EXPECT_EQ(fail.code, 1);
  EXPECT_EQ(fail.out, "");
  // Only the start is compared: the error code in brackets, on a line of its own. The failure
  // leaves standard output empty, so a script never takes an error for an answer.
  EXPECT_TRUE(fail.err.starts_with("\n[insufficient_balance] ")) << fail.err;

  // Nobody to ask on a pipe: refused without reading the piped lines.
  Outcome edit = run_tarnix(args({"-p", "edit"}), env(), "y\ny\n");
  // A refused tool is not a failed run. The model was told, gave its answer, and the run ends with
  // success.
  EXPECT_EQ(edit.code, 0) << edit.err;
  EXPECT_EQ(edit.out, "Could not.\n");
  EXPECT_TRUE(edit.err.starts_with("\nRefused (nobody to ask): write_file ")) << edit.err;
  EXPECT_NE(edit.err.find("\n\u2717 write_file "), std::string::npos) << edit.err;
  EXPECT_FALSE(fs::exists(project_dir.path() / "n.txt"));
}

// A session that cannot be saved when the task ends is an error of the run,
// after the answer was shown.
TEST_F(Conversation, AOneShotRunWhoseSessionCannotBeSavedFails) {
  serve(json::array({on_prompt("hi", {{"text", "Hello."}})}));
  fs::create_directories(data_dir());
  // A plain file takes the place of the sessions folder, so nothing can be saved below it. The
  // temporary stream closes at the end of this statement, before the program starts.
  std::ofstream(sessions()) << "not a folder";
  Outcome hi = run_tarnix(args({"-p", "hi"}), env());
  EXPECT_EQ(hi.code, 1);
  EXPECT_EQ(hi.out, "Hello.\n");
  EXPECT_FALSE(hi.err.empty());
}

// The project's own hooks and servers run only once the person trusted
// exactly these files (in the desktop program).
TEST_F(Conversation, AnUntrustedProjectRunsWithoutItsHooksAndServers) {
  // A rule without a match answers any request, so it serves both runs below.
  serve(json::array({{{"reply", {{"text", "Done."}}}}}));
  // The hook and the server each do nothing but create a marker file, so the file's existence
  // shows whether the command was run.
  const fs::path hook_ran = outside.path() / "hook-ran";
  const fs::path server_ran = outside.path() / "server-ran";
  project_dir.write(
      ".tarnix/hooks.json",
      json{{"hooks", {{"UserPromptSubmit", {{{"command", "touch " + hook_ran.string()}}}}}}}
          .dump());
  project_dir.write(
      ".mcp.json",
      json{{"mcpServers",
            {{"probe", {{"command", "sh"}, {"args", {"-c", "touch " + server_ran.string()}}}}}}}
          .dump());
  const std::string notice =
      "This project's hooks and MCP servers are not approved yet, so they are off. Approve them "
      "in the app.\n";

  Outcome untrusted = run_tarnix(args({"-p", "go"}), env());
  EXPECT_EQ(untrusted.code, 0);
  EXPECT_EQ(untrusted.err, notice);
  EXPECT_EQ(untrusted.out, "Done.\n");
  EXPECT_FALSE(fs::exists(hook_ran));
  EXPECT_FALSE(fs::exists(server_ran));

  session::Settings settings = default_settings();
  // Trust is stored as a hash under the project's path. It has to be computed after both files are
  // written, since it must match what the program finds there.
  settings.trusted_mcp[project] = tarnix::extensions::load_project_config(fs::path(project))->hash;
  write_settings(settings);
  Outcome trusted = run_tarnix(args({"-p", "go"}), env());
  EXPECT_EQ(trusted.code, 0) << trusted.err;
  // Only the notice's absence is checked, not an empty error stream: the probe server exits after
  // its `touch` without speaking the protocol, which may bring other messages.
  EXPECT_EQ(trusted.err.find("not approved"), std::string::npos) << trusted.err;
  EXPECT_TRUE(fs::exists(hook_ran));
  EXPECT_TRUE(fs::exists(server_ran));
}

TEST_F(Conversation, NoSandboxTurnsTheSandboxOffForOneRun) {
  if (!landlock()) GTEST_SKIP() << "no Landlock here";
  const std::string outside_file = (outside.path() / "x.txt").string();
  // The path comes from the environment: an absolute path outside the
  // project in the command's text would make it a question.
  json write_outside = {
      {"tool_calls",
       {call("c1", "run_command", {{"command", "echo out > \"$TARNIX_TEST_OUTSIDE\""}})}}};
  // Neither rule is limited to one use, because both runs go through the same two rounds.
  serve(json::array({{{"match", {{"last_role", "user"}}}, {"reply", write_outside}},
                     {{"match", {{"tool_call_id", "c1"}}}, {"reply", {{"text", "Ran."}}}}}));
  session::Settings settings;
  settings.sandbox = true;
  write_settings(settings);
  // Kept to show at the end that --no-sandbox applied to its run only and was not written to the
  // settings.
  const std::string before = read_file(data_dir() / "settings.json");

  Env environment = env();
  environment.emplace_back("TARNIX_TEST_OUTSIDE", outside_file);
  // Auto mode lets the command run without a question, which a one-shot run could not ask. The
  // blocked write is the command's own failure, reported to the model, so the run still ends with
  // code 0.
  Outcome sandboxed = run_tarnix(args({"--mode", "auto", "-p", "go"}), environment);
  EXPECT_EQ(sandboxed.code, 0) << sandboxed.err;
  EXPECT_FALSE(fs::exists(outside_file));

  Outcome free = run_tarnix(args({"--mode", "auto", "--no-sandbox", "-p", "go"}), environment);
  EXPECT_EQ(free.code, 0) << free.err;
  EXPECT_TRUE(fs::exists(outside_file)) << free.err;
  EXPECT_EQ(read_file(data_dir() / "settings.json"), before);
}

// The set-up's failures: the texts, and whether the run goes on.
TEST_F(Conversation, SetUpFailures) {
  serve(json::array({{{"reply", {{"text", "Fine."}}}}}));
  TempDir home;
  project_dir.write("a-file", "");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> before;
    int code;
    std::string err;
  };
  // The cases run in this order and share one data folder. "unsafe sandbox" switches the sandbox
  // on and the next case restores the defaults; the broken mcp.json stays in place, so it comes
  // last.
  const std::vector<Case> cases = {
      {"no key", args({"-p", "x"}), [] { (void)session::delete_api_key(); }, 1,
       "Sign in first: tarnix login\n"},
      {"missing folder",
       {"--cwd", (project_dir.path() / "gone").string(), "-p", "x"},
       {},
       1,
       "Cannot open the project folder: "},
      {"a file",
       {"--cwd", (project_dir.path() / "a-file").string(), "-p", "x"},
       {},
       1,
       "The project path is not a folder.\n"},
      {"the root folder",
       {"--cwd", "/", "-p", "x"},
       {},
       1,
       "The root folder / cannot be used as a project. Choose a folder inside it.\n"},
      {"an empty folder name",
       {"--cwd", "", "-p", "x"},
       {},
       1,
       "Cannot open the project folder: no folder was given.\n"},
      {"unsafe sandbox",
       {"--cwd", home.path().string(), "-p", "x"},
       [this] {
         session::Settings settings;
         settings.sandbox = true;
         write_settings(settings);
       },
       1,
       "The sandbox cannot be used on a whole drive or your whole user folder: it would let "
       "commands write everywhere. Choose a project folder, or turn the sandbox off.\n"},
      {"no earlier session", args({"--continue", "-p", "x"}),
       [this] { write_settings(default_settings()); }, 0, ""},
      {"broken configuration", args({"-p", "x"}),
       [this] { data.write("io.osprel.desktop/mcp.json", "{"); }, 0,
       "The MCP configuration is not valid: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored again for every case, because the first one deletes it.
    ASSERT_TRUE(session::store_api_key("sk-test"));
    if (c.before) c.before();
    Env environment = env();
    environment.emplace_back("HOME", home.path().string());
    Outcome r = run_tarnix(c.args, environment);
    EXPECT_EQ(r.code, c.code) << r.err;
    // A prefix check, since some texts go on with details from the system or the parser. An empty
    // `err` accepts anything, so that case rests on its code and output.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, c.code == 0 ? "Fine.\n" : "");
  }
  // Without a model list the limits are unknown and the run goes on.
  EXPECT_FALSE(service->requests("/v1/models").empty());
}

// Sign-in through the fake service's device flow, in a terminal.
TEST_F(Conversation, LoginStoresTheKeyAndAFailedOneCreatesNothing) {
  (void)session::delete_api_key();
  // SetUp wrote settings here. The folder must be gone first, or the check that a refused sign-in
  // creates nothing could not hold.
  fs::remove_all(data_dir());
  // Built directly because `serve` scripts only the chat. The zero interval keeps the polling from
  // slowing the test.
  service = std::make_unique<FakeModelService>(json{{"connect_start",
                                                     {{"body",
                                                       {{"device_code", "d"},
                                                        {"user_code", "C-1"},
                                                        {"url", "{{base_url}}/a"},
                                                        {"interval", 0}}}}},
                                                    {"connect_poll", json::array({"denied"})}});
  Outcome refused = run_tarnix({"login"}, env());
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "The request was refused.\n");
  EXPECT_FALSE(fs::exists(data_dir()));

  // The same service gets a new poll script: the first poll is still pending and the second
  // approves, so signing in has to ask more than once.
  service->set_connect_poll(json::array(
      {"pending", json{{"body",
                        {{"status", "approved"},
                         {"key", "sk-fake-key"},
                         {"user", {{"name", "Test User"}, {"email", "test@example.com"}}},
                         {"organization", "Test Org"}}}}}));
  TerminalRun run({"login"}, env());
  ASSERT_TRUE(
      run.expect("Open this address and approve code C-1:\r\n" + service->base_url() + "/a\r\n"));
  ASSERT_TRUE(run.expect("Signed in as Test User (test@example.com)."));
  auto end = run.wait_exit();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  // The two results are kept apart: the key goes to the keyring, the account details to the
  // settings file.
  EXPECT_EQ(session::read_api_key(), "sk-fake-key");
  EXPECT_EQ(session::load_settings(data_dir()).account,
            (session::Account{"Test User", "test@example.com", "Test Org"}));
}

// A settings file that does not read is kept before anything is written
// over it.
TEST_F(Conversation, ADamagedSettingsFileIsKeptBeforeLogout) {
  // The trailing comma makes this invalid JSON, so the file cannot be read as settings.
  data.write("io.osprel.desktop/settings.json", "{\"model\": \"m\",}");
  Outcome out = run_tarnix({"logout"}, env());
  EXPECT_EQ(out.code, 0) << out.err;
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    // Only the fixed start of the name is compared, since the rest is chosen by the program.
    if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  // The kept copy holds the damaged bytes unchanged, so the person can still recover settings from
  // it by hand.
  EXPECT_EQ(read_file(kept[0]), "{\"model\": \"m\",}");
  EXPECT_EQ(tarnix::testing::file_mode(kept[0]), 0600u);
  EXPECT_EQ(out.err, "The settings file could not be read, so it was kept as " + kept[0].string() +
                         " and a new one is written.\n");
  EXPECT_TRUE(session::read_settings(read_file(data_dir() / "settings.json")));
}
