// Starts the built program and checks what it writes and how it ends.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "program_runs.hpp"
#include "session/api_key_store.hpp"
#include "session/settings.hpp"
#include "support/fake_model_service.hpp"
#include "support/temp_dir.hpp"

namespace platform = tarnix::platform;
namespace session = tarnix::session;
using namespace std::chrono_literals;
using tarnix::testing::Outcome;
using tarnix::testing::run_tarnix;

namespace {

// Compared byte for byte with the program's output, so spaces, blank lines and the line end before
// the closing quote count as well.
constexpr std::string_view kHelp =
    R"(Tarnix in the terminal.

  tarnix                    talk to the agent in this folder
  tarnix -p "task"          do one task and exit
  tarnix login | logout     connect or forget your Tarnix account

Options:
  --model <id>     default: the app's model, else tarnix:free
  --mode <mode>    ask (default), acceptEdits, plan or auto
  --cwd <folder>   project folder, default the current one
  --continue       go on with the last conversation of this folder
  --no-sandbox     let commands write outside the project
)";

}  // namespace

TEST(Program, HelpForEachOfItsWordsInFirstPlace) {
  // A changed length stops the test before the program is started, so an edit of the help text has
  // to be made here on purpose too.
  ASSERT_EQ(kHelp.size(), 517u);
  // The last list shows that the first word decides: the unknown "--bogus" after it gives no
  // error, and "login" starts no sign-in.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"help"}, {"--help"}, {"--help", "--bogus", "login"}}) {
    SCOPED_TRACE(args[0]);
    Outcome r = run_tarnix(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "");
  }
}

// The number is written out here and in the Windows test, so both have to follow a change of the
// program's version.
TEST(Program, Version) {
  for (std::string word : {"-V", "--version"}) {
    Outcome r = run_tarnix({word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "tarnix 0.2.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Program, OptionErrorsGoToStandardErrorWithExitCodeOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Help and version words count in first place alone. In the first case "--model" takes "x" as
  // its value, and the "--help" behind it is then an unknown option. Letter case matters too, so
  // "HELP" and "Auto" fail.
  const std::vector<Case> cases = {
      {{"--model", "x", "--help"}, "Unknown option '--help'. Try tarnix --help.\n"},
      {{"--continue", "-V"}, "Unknown option '-V'. Try tarnix --help.\n"},
      {{"HELP"}, "Unknown option 'HELP'. Try tarnix --help.\n"},
      {{"-p"}, "-p needs a value.\n"},
      {{"--mode", "Auto"}, "Unknown mode 'Auto'.\n"},
      // A launcher word with another letter case is an ordinary argument.
      {{"__Sandbox", "S-1", "sh"}, "Unknown option '__Sandbox'. Try tarnix --help.\n"},
      // Control characters of an argument do not reach the terminal.
      {{"\x1b[2Jx"}, "Unknown option '[2Jx'. Try tarnix --help.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome r = run_tarnix(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Program, SandboxLauncherModeEndsWith126) {
  // HOME points at an empty folder, so a data folder made by the program there would show up in
  // the check after the loop.
  tarnix::testing::TempDir home;
  // Too few arguments: no message, and no data folder is looked up.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"__sandbox"}, {"__sandbox", "S-1-5-21-1-2-3-4"}}) {
    Outcome r = run_tarnix(args, {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(r.code, 126);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));

  // With a command given, the launcher gets past the argument check and has to say why it failed.
  // The command itself would end with 0, so 126 shows that it did not run.
  Outcome r = run_tarnix({"__sandbox", "S-1-5-21-1-2-3-4", "sh", "-c", "exit 0"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("The sandbox could not start the command: ")) << r.err;
}

TEST(Program, AWriteFailureOnStandardOutputIsReported) {
  platform::SpawnOptions options;
  options.program = "/bin/sh";
  // With sh -c the first argument after the script becomes $0, so the program's path needs no
  // quoting inside the script. >&- closes the standard output, and exec puts the program in the
  // shell's place, which makes the exit code its own.
  options.args = {"-c", "exec \"$0\" --version >&-", TARNIX_PROGRAM};
  options.stderr_mode = platform::Stdio::pipe;
  auto done = platform::run_to_completion(std::move(options), 60s, tarnix::CancelToken());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status.code, 1);
  EXPECT_TRUE(done->err.starts_with("Could not write to the standard output: ")) << done->err;
}

// Signs in and out through the real program and the real Secret Service.
// The entry is the one the desktop program uses, so this runs only inside a
// private keyring (scripts/with-keyring, whose HOME is a temporary folder).
TEST(Program, LoginAndLogoutWithTheSystemKeyStore) {
  if (!tarnix::testing::private_keyring()) GTEST_SKIP() << "no private keyring";
  // login prints user_code and url; {{base_url}} is replaced by the service's own address, as the
  // expected output below shows.
  const nlohmann::json start = {
      {"device_code", "d"}, {"user_code", "C-1"}, {"url", "{{base_url}}/a"}, {"interval", 0}};
  tarnix::testing::FakeModelService service(
      nlohmann::json{{"connect_start", nlohmann::json{{"body", start}}}});
  tarnix::testing::TempDir data;
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TARNIX_SITE", service.base_url()}, {"XDG_DATA_HOME", data.path().string()}};
  // The program keeps its settings in this folder below XDG_DATA_HOME; the test reads them there
  // to see what login and logout left behind.
  const auto folder = data.path() / "io.osprel.desktop";

  Outcome in = run_tarnix({"login"}, env);
  EXPECT_EQ(in.code, 0) << in.err;
  EXPECT_EQ(in.out, "Open this address and approve code C-1:\n" + service.base_url() +
                        "/a\nSigned in as Test User (test@example.com).\n");
  EXPECT_EQ(in.err, "");
  // Read by this process, so the key must have gone through the system's key store and not just
  // the program's memory.
  EXPECT_EQ(session::read_api_key(), "sk-fake-key");
  EXPECT_EQ(session::load_settings(folder).account,
            (session::Account{"Test User", "test@example.com", "Test Org"}));

  // Needs the same env as login: with another data folder the account stored above would stay, and
  // the last check would fail.
  Outcome out = run_tarnix({"logout"}, env);
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(session::read_api_key(), std::nullopt);
  EXPECT_EQ(session::load_settings(folder).account, std::nullopt);
}
