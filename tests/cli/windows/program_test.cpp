// Starts the built tarnix.exe and checks what it writes and how it ends:
// the version, sign-in against the fake model service with the key then in
// the credential store, and one-shot runs whose tool calls read and write
// project files.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "exec/command_builder.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/system_rules.hpp"
#include "session/api_key_store.hpp"
#include "session/settings.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace platform = tarnix::platform;
namespace session = tarnix::session;
using tarnix::testing::TempDir;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  // Stays -1 when the program could not be run or has no exit code, so the codes expected below
  // cannot match by accident.
  int code = -1;
  std::string out;
  std::string err;
};

Outcome run_tarnix(std::vector<std::string> args, Env env = {}) {
  platform::SpawnOptions options;
  options.program = TARNIX_PROGRAM;
  options.args = std::move(args);
  options.env_set = std::move(env);
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto done = platform::run_to_completion(std::move(options), std::chrono::seconds(120),
                                          tarnix::CancelToken());
  EXPECT_TRUE(done) << done.error().message;
  // Returns before done is read through, as it holds no result after a failure.
  if (!done) return {};
  EXPECT_FALSE(done->timed_out);
  return Outcome{done->status.code.value_or(-1), done->out, done->err};
}

// The stand-in powershell.exe with the builder's arguments for `line`.
std::vector<std::string> powershell(std::string_view line) {
  // The builder supplies just the arguments. The path in front is made absolute, so it does not
  // depend on the folder the command is started in.
  const auto d = tarnix::exec::powershell_command("", line);
  std::vector<std::string> out{(fs::absolute(TARNIX_STANDIN_DIR) / "powershell.exe").string()};
  out.insert(out.end(), d.args.begin(), d.args.end());
  return out;
}

// A file that does not exist yet reads as an empty string, which the waiting loops below rely on.
// Binary mode keeps line ends as they were written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when the process `pid` has ended (or no longer exists) within 10 s.
bool process_ends(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  // A process handle becomes signaled when the process ends, and SYNCHRONIZE is the one right this
  // wait needs.
  const bool ended = ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// The fake model service that scripts/windows-test starts on this machine.
std::optional<std::string> service_url() {
  return platform::environment_variable("TARNIX_TEST_SERVICE_URL");
}

}  // namespace

TEST(WindowsProgram, Version) {
  for (std::string word : {"-V", "--version"}) {
    Outcome r = run_tarnix({word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "tarnix 0.2.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(WindowsProgram, OptionErrorsEndWithCodeOne) {
  Outcome r = run_tarnix({"--mode", "Auto"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown mode 'Auto'.\n");
}

// An argument outside the system's code page reaches the program intact.
TEST(WindowsProgram, ArgumentsArriveAsUnicode) {
  // The message for an unknown option repeats the argument, so a character lost on the way in or
  // out would show up in err.
  Outcome r = run_tarnix({"\u00e9\u4e2d\u2603"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Unknown option '\u00e9\u4e2d\u2603'. Try tarnix --help.\n");
}

TEST(WindowsProgram, LoginPutsTheKeyInTheCredentialStore) {
  const auto url = service_url();
  if (!url) GTEST_SKIP() << "no fake model service";
  // The temporary folder takes the settings, but the credential store lies outside it. A key left
  // there from before is therefore deleted by hand, so that the one found later must come from
  // login.
  TempDir data;
  (void)session::delete_api_key();
  const Env env = {{"TARNIX_SITE", *url}, {"APPDATA", data.path().string()}};

  Outcome in = run_tarnix({"login"}, env);
  EXPECT_EQ(in.code, 0) << in.err;
  EXPECT_EQ(in.out, "Open this address and approve code C-1:\n" + *url +
                        "/a\nSigned in as Test User (test@example.com).\n");
  EXPECT_EQ(in.err, "");
  // Read by this process, so the key must have reached the credential store and not just the
  // program's memory.
  EXPECT_EQ(session::read_api_key(), "sk-fake-key");
  EXPECT_EQ(session::load_settings(data.path() / "io.osprel.desktop").account,
            (session::Account{"Test User", "test@example.com", "Test Org"}));

  Outcome out = run_tarnix({"logout"}, env);
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(session::read_api_key(), std::nullopt);
}

TEST(WindowsProgram, OneShotRunsReadAndWriteProjectFiles) {
  const auto url = service_url();
  if (!url) GTEST_SKIP() << "no fake model service";
  TempDir data, project;
  project.write("notes.txt", "a line of notes\n");
  // Stored directly, so this test does not depend on login working.
  ASSERT_TRUE(session::store_api_key("sk-test"));
  session::Settings settings;
  settings.sandbox = false;
  // Written before the program starts, into the folder it uses below APPDATA; env has to name the
  // same place.
  ASSERT_TRUE(session::write_settings_file(data.path() / "io.osprel.desktop", settings));
  const Env env = {{"TARNIX_SITE", *url}, {"APPDATA", data.path().string()}};
  // Puts --cwd in front of every run, so the tools work in the temporary project and not in the
  // folder the tests run in.
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> all = {"--cwd", project.path().string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  Outcome read = run_tarnix(args({"-p", "read notes"}), env);
  EXPECT_EQ(read.code, 0) << read.err;
  // The standard output holds the answer alone; the tool's line goes to the error stream, where
  // the check mark means that the call succeeded.
  EXPECT_EQ(read.out, "Read it.\n");
  EXPECT_NE(read.err.find("\n\u2713 read_file "), std::string::npos) << read.err;

  // The default mode is ask and nobody is here to answer, so the mode is set for the write.
  Outcome write = run_tarnix(args({"--mode", "acceptEdits", "-p", "write notes"}), env);
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_EQ(write.out, "Wrote it.\n");
  EXPECT_EQ(project.read("new.txt"), "written\n");

  // A turn that ends on a notice ends the one-shot run with code 1.
  Outcome refused = run_tarnix(args({"-p", "no credit"}), env);
  EXPECT_EQ(refused.code, 1);
  // Notices are printed as "[code] text" after a line feed. As err starts with it, no tool line
  // came before.
  EXPECT_TRUE(refused.err.starts_with("\n[insufficient_balance] ")) << refused.err;

  (void)session::delete_api_key();
}

TEST(WindowsProgram, TheSandboxLauncherPassesOnTheExitCodeOrEndsWith126) {
  std::vector<std::string> args{"__sandbox", "S-1-5-21-1-2-3-4"};
  for (auto& a : powershell("echo confined; exit 3")) args.push_back(a);
  Outcome ran = run_tarnix(args);
  // 3 is the command's own exit code passed through; 126 is kept for a launcher that could not
  // start the command.
  EXPECT_EQ(ran.code, 3) << ran.err;
  EXPECT_EQ(ran.out, "confined\n");

  // Too few arguments: no message.
  Outcome few = run_tarnix({"__sandbox", "S-1-5-21-1-2-3-4"});
  EXPECT_EQ(few.code, 126);
  EXPECT_EQ(few.err, "");

  // Replaces just the SID and leaves the command as it was, so the failure has to come from
  // converting the SID.
  args[1] = "not-a-sid";
  Outcome bad = run_tarnix(args);
  EXPECT_EQ(bad.code, 126);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with(
      "The sandbox could not start the command: ConvertStringSidToSid failed ("))
      << bad.err;
}

// Only the launcher is ended; its job takes the command's tree with it.
TEST(WindowsProgram, ASandboxedCommandsTreeEndsWithTheLauncher) {
  TempDir work;
  const fs::path pid_file = work.path() / "sleeper.pid";
  platform::SpawnOptions options;
  options.program = TARNIX_PROGRAM;
  options.args = {"__sandbox", "S-1-5-21-1-2-3-4"};
  for (auto& a : powershell("tree " + pid_file.string())) options.args.push_back(a);
  auto launcher = platform::spawn(options);
  ASSERT_TRUE(launcher) << launcher.error().message;
  // Waits up to 2000 times 10 ms, about 20 s, for the command to write the process number. A
  // missing file counts as empty.
  for (int i = 0; i < 2000 && read_file(pid_file).empty(); ++i) ::Sleep(10);
  ASSERT_FALSE(read_file(pid_file).empty());
  const auto sleeper = static_cast<DWORD>(std::stoul(read_file(pid_file)));
  // Opens the launcher by its number to end that one process. Ending the tree from here would
  // prove nothing about the job.
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(launcher->pid()));
  ASSERT_NE(process, nullptr);
  ::TerminateProcess(process, 9);
  ::CloseHandle(process);
  EXPECT_TRUE(process_ends(sleeper));
  auto status = launcher->wait();
  ASSERT_TRUE(status);
  // 9 is the code handed to TerminateProcess, so the launcher was ended from outside and did not
  // finish by itself.
  EXPECT_EQ(status->code, 9);
}

namespace {

// Ctrl+C reaches every process of the console, this one too: here it is
// taken and dropped.
BOOL WINAPI ignore_ctrl_c(DWORD type) {
  // TRUE tells the system that the event is dealt with; other events get FALSE and go on to the
  // next handler.
  return type == CTRL_C_EVENT ? TRUE : FALSE;
}

// tarnix.exe on this process's console (so that Ctrl+C reaches it), its
// standard input a pipe that `input` is written to, its output into `out`.
struct ConsoleRun {
  PROCESS_INFORMATION info{};
  HANDLE input = nullptr;
  // Set when the process was created. Until then info holds no handles, and the destructor must
  // not use them.
  bool started = false;

  ConsoleRun(std::vector<std::string> args, const Env& env, const fs::path& out) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!::CreatePipe(&read_end, &input, &inherit, 0)) return;
    ::SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    // The write end was just made non-inheritable: a copy in the child would keep the pipe open,
    // and the child could never see the end of its input. FILE_SHARE_READ lets this process read
    // the file while the child still writes it.
    HANDLE out_file = ::CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, 0, nullptr);
    // CreateProcessW gets no environment block below, so the child takes over this process's
    // variables. They have to be set before the start, and they stay set afterwards.
    for (const auto& [name, value] : env) platform::set_environment_variable(name, value);
    std::vector<std::string> argv{TARNIX_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line;
    for (const auto& a : argv) {
      // Quotes around each argument keep a path with spaces in one piece. Nothing is escaped, so
      // an argument must not contain a quote or end in a backslash.
      line += (line.empty() ? L"\"" : L" \"");
      line += platform::text_path(a).wstring();
      line += L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = out_file;
    // Output and errors share one file, so a test can look for answers and notices in a single
    // text.
    startup.hStdError = out_file;
    // The string must be writable, since CreateProcessW may change the command line in place. TRUE
    // passes on the inheritable handles, and flags of 0 keep the child on this console, where
    // Ctrl+C reaches it. The child has its own copies of the two handles closed next.
    started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &info) != 0;
    ::CloseHandle(read_end);
    ::CloseHandle(out_file);
  }
  // Ends a child that a failed assertion left running; for one that has already ended the call
  // just fails.
  ~ConsoleRun() {
    if (!started) return;
    ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    if (input != nullptr) ::CloseHandle(input);
  }
  void write(std::string_view text) {
    DWORD put = 0;
    ::WriteFile(input, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  }
  // The exit code, or none when it has not ended within 20 s.
  std::optional<DWORD> exit_code() {
    // Has to come before the code is asked for: a process that is still running reports
    // STILL_ACTIVE as its code.
    if (::WaitForSingleObject(info.hProcess, 20000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

bool wait_for_text(const fs::path& file, std::string_view text) {
  // Reads the whole file again every 10 ms for about 20 s, so text written before the call is
  // found as well.
  for (int i = 0; i < 2000; ++i) {
    if (read_file(file).find(text) != std::string::npos) return true;
    ::Sleep(10);
  }
  return false;
}

}  // namespace

TEST(WindowsProgram, CtrlCStopsATaskAndAtThePromptEndsTheProgram) {
  const auto url = service_url();
  if (!url) GTEST_SKIP() << "no fake model service";
  DWORD attached[1];
  // The call returns 0 when there is no console. Room for one entry is enough, because with more
  // processes it returns the number needed, which is not 0 either.
  if (::GetConsoleProcessList(attached, 1) == 0 && !::AllocConsole()) {
    GTEST_SKIP() << "no console here";
  }
  // Has to be in place before the first Ctrl+C, which would end this process too. A function is
  // registered and not null, because the null form makes child processes ignore Ctrl+C as well.
  ASSERT_TRUE(::SetConsoleCtrlHandler(ignore_ctrl_c, TRUE));
  TempDir data, project;
  ASSERT_TRUE(session::store_api_key("sk-test"));
  session::Settings settings;
  settings.sandbox = false;
  ASSERT_TRUE(session::write_settings_file(data.path() / "io.osprel.desktop", settings));
  const fs::path out = data.path() / "out.txt";
  // Declared after the temporary folders, so it is destroyed first: the child is ended before the
  // folder with its output file is removed.
  ConsoleRun run({"--cwd", project.path().string()},
                 {{"TARNIX_SITE", *url}, {"APPDATA", data.path().string()}}, out);
  ASSERT_TRUE(run.started);
  // Shows that the program has started up, so the request below is typed to a waiting prompt.
  ASSERT_TRUE(wait_for_text(out, "Ctrl+C stops a task.")) << read_file(out);

  run.write("tell a long story\n");
  // Part of the story must be there first, so that Ctrl+C meets a running task and not the prompt,
  // where it would end the program.
  ASSERT_TRUE(wait_for_text(out, "Once upon")) << read_file(out);
  // Group 0 means every process on this console, so this process gets the event as well, and
  // ignore_ctrl_c drops it.
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // The task stops with a notice; the program waits at the prompt again.
  ASSERT_TRUE(wait_for_text(out, "[stopped]")) << read_file(out);
  // A timeout is the wanted result: half a second after the notice the program is still running.
  EXPECT_EQ(::WaitForSingleObject(run.info.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));

  // Nothing takes this one: the console's default handling ends the
  // program, with STATUS_CONTROL_C_EXIT on Windows (Wine's ends it with 0).
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  // Wine's ntdll.dll exports this function and the one of Windows does not, so finding it tells
  // the two apart.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
  EXPECT_EQ(run.exit_code(), wine ? 0 : static_cast<DWORD>(STATUS_CONTROL_C_EXIT))
      << read_file(out);
  ::SetConsoleCtrlHandler(ignore_ctrl_c, FALSE);
  (void)session::delete_api_key();
}
