// The sandbox end to end: preparation on real folders and commands run
// through the real launcher (this test program) under Landlock.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exec/command_runner.hpp"
#include "exec/sandboxed_command.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "sandbox/launcher.hpp"
#include "sandbox/prepare.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/started.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::sandbox {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Prepares a sandbox for a temporary project, runs shell commands in it and checks both their exit
// codes and what is left on disk. The fixture lays out a project with a small .git folder and an
// outside folder next to it; prepare() turns the project into settings and run() hands those to
// the command runner. The path read here goes into the settings as the launcher, and launch()
// starts the same path directly to see the launcher's own errors. The process tests look for
// leftovers by searching /proc for an unusual `sleep` argument. The last two tests use no fixture
// and check launcher detection and the policy encoding as plain functions.
fs::path self_exe() {
  return fs::read_symlink("/proc/self/exe");
}

using tarnix::testing::ScopedEnv;

// True when some process runs with `marker` as an argument.
bool process_with_argument(const std::string& marker) {
  std::error_code ec;
  // Processes come and go during the scan, so the error code forms are used: an error ends the
  // loop instead of throwing.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string cmdline = tarnix::testing::read_proc_file((it->path() / "cmdline").string());
    // The kernel separates arguments with zero bytes, so the marker must fill a whole argument.
    // "31.41" matches `sleep 31.41`, but not the shell whose single -c argument contains that text
    // among other words. The zero bytes are added as characters, because a "\0" literal would
    // append nothing.
    if (cmdline.find(std::string(1, '\0') + marker + '\0') != std::string::npos) return true;
  }
  return false;
}

// Waits, at most `limit`, until a process with `marker` as an argument
// exists (`present`) or none does.
bool wait_for_process(const std::string& marker, bool present, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The state is checked before the deadline, so a change during the last sleep still counts as
  // success.
  while (process_with_argument(marker) != present) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gives each test its own project, outside folder and runtime folder. The member order matters:
// `tmp_base_` has to exist before `runtime_` takes its path.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto abi = platform::landlock_abi();
    // A skip in SetUp also keeps the test body from running, so no test goes on without its files.
    if (!abi || *abi < platform::kMinLandlockAbi) GTEST_SKIP() << "no Landlock here";
    // The .git folder gets HEAD, config and objects but no hooks folder, so the tests can see that
    // preparation creates it.
    fs::create_directories(project() / ".git" / "objects");
    temp_.write("project/.git/config", "[core]\n");
    temp_.write("project/.git/HEAD", "ref: refs/heads/main\n");
    temp_.write("outside/kept.txt", "kept\n");
  }

  fs::path project() const { return temp_.path() / "project"; }
  fs::path outside() const { return temp_.path() / "outside"; }

  Result<SandboxSettings> prepare(std::vector<fs::path> extra = {}) {
    return prepare_sandbox(self_exe(), project(), extra);
  }

  // Runs a shell command line in the sandbox of the project.
  exec::CommandOutput run(const SandboxSettings& settings, const std::string& line) {
    CancelToken stop;
    auto out = exec::run_command_line(line, project(), std::chrono::seconds(30), stop, std::nullopt,
                                      &settings);
    // A runner error is recorded as a failure here, so it cannot pass for a refused command in
    // tests that expect a nonzero exit code. The test then goes on with an empty result.
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
    return out ? *out : exec::CommandOutput{};
  }

  TempDir temp_;
  TempDir tmp_base_;
  // Preparation puts its temporary folder below this one, so the tests leave the user's real
  // runtime folder alone.
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", tmp_base_.path().c_str()};
  // A home that is neither the project nor below it, so preparation does not refuse the project as
  // a user folder.
  ScopedEnv home_{"HOME", "/nonexistent-home"};
};

TEST_F(SandboxTest, PreparationFindsTheGitFilesAndCreatesTheFolders) {
  // Laid out like a bare repository, with HEAD and objects directly in the folder. It has no
  // config file, and the expected read-only list below names only its hooks.
  fs::path bare = project() / "vendor.git";
  fs::create_directories(bare / "objects");
  temp_.write("project/vendor.git/HEAD", "ref: refs/heads/main\n");

  auto s = prepare({bare});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->program, self_exe());
  EXPECT_EQ(s->sid, project_sid(project()));
  // "S-1-5-21-" is nine characters long, so substr(9) leaves the four numbers that are particular
  // to the project.
  EXPECT_EQ(s->temp_dir, tmp_base_.path() / "tarnix-sandbox" / s->sid.substr(9));
  EXPECT_EQ(testing::file_mode(s->temp_dir), 0700u);
  EXPECT_EQ(s->writable_roots, (std::vector<fs::path>{project(), s->temp_dir, bare}));
  EXPECT_EQ(s->read_only, (std::vector<fs::path>{project() / ".git/hooks",
                                                 project() / ".git/config", bare / "hooks"}));
  // Read-only entries protect what is inside .git, while the pinned ones are the git folders
  // themselves. A later test shows that `mv .git .git2` fails although most of .git can be
  // written.
  EXPECT_EQ(s->pinned, (std::vector<fs::path>{project() / ".git", bare}));
  EXPECT_TRUE(fs::is_directory(project() / ".git/hooks"));

  // A second turn finds the same.
  auto again = prepare({bare});
  ASSERT_TRUE(again);
  // The hooks and temporary folders exist by now, so this also covers preparation on folders it
  // has already made.
  EXPECT_EQ(*again, *s);
}

TEST_F(SandboxTest, ProjectWithoutGitHasNothingReadOnly) {
  fs::remove_all(project() / ".git");
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  // The two roots are the project and its temporary folder.
  EXPECT_EQ(s->writable_roots.size(), 2u);
  EXPECT_TRUE(s->read_only.empty());
  EXPECT_TRUE(s->pinned.empty());

  // A linked worktree's .git file keeps pointing where it points.
  temp_.write("project/.git", "gitdir: /elsewhere\n");
  auto linked = prepare();
  ASSERT_TRUE(linked) << linked.error().message;
  // Here .git is a file, so the file itself is read-only and there is no hooks folder or config to
  // list.
  EXPECT_EQ(linked->read_only, std::vector<fs::path>{project() / ".git"});
  EXPECT_NE(run(*linked, "echo 'gitdir: /tmp' > .git").exit_code, 0);
  EXPECT_NE(run(*linked, "rm .git").exit_code, 0);
  EXPECT_EQ(temp_.read("project/.git"), "gitdir: /elsewhere\n");
}

TEST_F(SandboxTest, PreparationFailures) {
  {
    // The project itself becomes the home folder for this block, which is the case that must be
    // refused.
    ScopedEnv home("HOME", project().c_str());
    auto s = prepare();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "The sandbox cannot be used on a whole drive or your whole user folder: it would let "
              "commands write everywhere. Choose a project folder, or turn the sandbox off.");
    EXPECT_FALSE(fs::exists(tmp_base_.path() / "tarnix-sandbox"));  // nothing changed
    EXPECT_FALSE(fs::exists(project() / ".git/hooks"));
    // The same folder named through a link, or with "..", or as an extra folder.
    fs::create_directory_symlink(project(), temp_.path() / "link");
    for (const auto& p : {temp_.path() / "link", project() / ".git" / ".."}) {
      // Called directly because prepare() always passes project() and could not test another
      // spelling of it.
      auto named = prepare_sandbox(self_exe(), p, {});
      ASSERT_FALSE(named) << p;
      EXPECT_EQ(named.error().message,
                "The sandbox cannot be used on a whole drive or your whole user folder: it would "
                "let commands write everywhere. Choose a project folder, or turn the sandbox off.");
    }
    // The home moves to the outside folder, so the project is acceptable again. The extra folder
    // is the parent of both and is refused because it contains the home.
    ScopedEnv other_home("HOME", outside().c_str());
    auto extra = prepare({temp_.path()});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().message,
              "The sandbox cannot be used on a whole drive or your whole user folder: it would let "
              "commands write everywhere. Choose a project folder, or turn the sandbox off.");
  }
  {
    auto s = prepare({outside() / "missing"});
    ASSERT_FALSE(s);
    // The message names the extra folder that failed, not the project.
    EXPECT_EQ(s.error().message, "Could not prepare the sandbox for " +
                                     (outside() / "missing").string() +
                                     ": No such file or directory (os error 2)");
  }
  {
    // A launcher that cannot run commands fails the preparation once.
    auto s = prepare_sandbox("/bin/false", project(), {});
    ASSERT_FALSE(s);
    // /bin/false ends with 1 whatever its arguments are, and that code must appear in the message.
    // It also shows that preparation really starts the launcher.
    EXPECT_EQ(s.error().message, "Could not prepare the sandbox for " + project().string() +
                                     ": the launcher ended with exit code 1");
  }
  {
    // A temporary folder planted as a link to someone else's folder.
    fs::path planted = tmp_base_.path() / "tarnix-sandbox" / project_sid(project()).substr(9);
    // An earlier block may have left a real folder here, and creating the link would then fail.
    fs::remove_all(planted);
    fs::create_directories(planted.parent_path());
    fs::create_directory_symlink(outside(), planted);
    auto s = prepare();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, planted.string() + " is a link or belongs to another user");
  }
}

TEST_F(SandboxTest, WritesOnlyInsideTheProjectAndItsTemporaryFolder) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  const std::string out = outside().string();
  struct Case {
    std::string line;
    bool allowed;
  };
  // The lines run in order with the same settings and on the same files, so a new line must not
  // depend on something an earlier one removed. The `index` file made by the fourth line is
  // checked at the end. `$$` gives the /tmp name a process id, so a leftover of another run is
  // unlikely to matter.
  const Case cases[] = {
      {"echo hi > inside.txt && mkdir -p sub/dir && mv inside.txt sub/dir/ && rm -r sub", true},
      {"test \"$TMPDIR\" = \"$TEMP\" && echo hi > \"$TMPDIR/t\" && mktemp", true},
      {"echo hi > /dev/null", true},
      {"touch .git/index && echo x > .git/objects/x", true},
      {"cat " + out + "/kept.txt", true},
      {"echo x > " + out + "/new.txt", false},
      {"echo x > " + out + "/kept.txt", false},
      {"rm " + out + "/kept.txt", false},
      {"truncate -s 0 " + out + "/kept.txt", false},
      {"mkdir " + out + "/d", false},
      {"echo x > /tmp/tarnix-sandbox-test-$$", false},
      {"echo x > .git/hooks/pre-commit", false},
      {"echo x >> .git/config", false},
      {"rm .git/config", false},
      {"mv .git/config .git/config2", false},
      {"rm -r .git/hooks", false},
      {"mv .git .git2", false},
  };
  for (const auto& c : cases) {
    auto r = run(*s, c.line);
    // An empty exit code does not equal 0, so a command that timed out counts as not allowed.
    EXPECT_EQ(r.exit_code == 0, c.allowed) << c.line << "\n" << r.output;
  }
  // The exit codes alone would not show a file that was emptied before its command failed, so the
  // contents are compared too.
  EXPECT_EQ(temp_.read("outside/kept.txt"), "kept\n");
  EXPECT_EQ(temp_.read("project/.git/config"), "[core]\n");
  EXPECT_FALSE(fs::exists(outside() / "new.txt"));
  EXPECT_FALSE(fs::exists(project() / ".git/hooks/pre-commit"));
  EXPECT_TRUE(fs::exists(project() / ".git/index"));
}

// A listening UNIX socket at `path` for as long as it lives.
class Listener {
 public:
  explicit Listener(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `address` starts out zeroed and at most size - 1 bytes are copied, so the path always ends
    // with a zero byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Nothing calls accept(). A client's connect() succeeds as soon as the connection is in the
    // listen queue, which is all these tests need.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST_F(SandboxTest, ConnectsOnlyToSocketsInsideTheRoots) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  Listener inside(project() / "in.sock"), out(outside() / "out.sock");
  ASSERT_TRUE(inside.ok() && out.ok());
  // This mode of the test program exits with 0 when it can connect and with 1 when it cannot.
  const std::string client = self_exe().string() + " --connect-unix ";
  // The client itself works outside the sandbox.
  CancelToken stop;
  auto plain = exec::run_command_line(client + (outside() / "out.sock").string(), project(),
                                      std::chrono::seconds(30), stop, std::nullopt);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->exit_code, 0);
  // The relative name works because run() starts the command in the project folder.
  EXPECT_EQ(run(*s, client + "in.sock").exit_code, 0);
  // Exactly 1 is expected, the client's own answer. A launcher failure would give 126 and must not
  // count as a refused connection.
  EXPECT_EQ(run(*s, client + (outside() / "out.sock").string()).exit_code, 1);
}

TEST_F(SandboxTest, CommandGainsNoPrivileges) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  auto r = run(*s, "grep -E '^(NoNewPrivs|CapEff|CapPrm):' /proc/self/status");
  EXPECT_EQ(r.exit_code, 0);
  // The order is that of /proc/self/status, not of the pattern. Zero masks mean no capabilities,
  // and NoNewPrivs 1 means that executing a setuid program adds none.
  EXPECT_EQ(r.output, "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\nNoNewPrivs:\t1\n");
  // Mounts cannot be undone from inside.
  EXPECT_NE(run(*s, "umount .git/hooks").exit_code, 0);
  // The policy does not reach the command.
  EXPECT_EQ(run(*s, "test -z \"$TARNIX_SANDBOX_POLICY\"").exit_code, 0);
}

TEST_F(SandboxTest, ExitCodesPassThrough) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(run(*s, "printf ok; exit 3").exit_code, 3);
  EXPECT_EQ(run(*s, "printf ok; exit 3").output, "ok");
  // The shell kills itself, and the launcher turns signal 9 into the usual shell code, 137.
  EXPECT_EQ(run(*s, "kill -9 $$").exit_code, 128 + 9);
}

TEST_F(SandboxTest, NothingOutlivesTheCommand) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  // Three ways to leave a process behind: a plain background job, one in a session of its own, and
  // one whose parent subshell has already ended. Each sleep lasts longer than the 10 s wait below,
  // so it cannot pass just because they finished.
  auto r = run(*s, "sleep 31.41 & setsid sleep 31.41 & (sleep 31.41 &) ; echo started");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "started\n");
  EXPECT_TRUE(wait_for_process("31.41", false, std::chrono::seconds(10)));
}

TEST_F(SandboxTest, NothingOutlivesAKilledLauncher) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  // The final `wait` keeps the shell running, so the launcher is still there to be killed. The
  // argument differs from the 31.41 of the test above so that neither finds the other's processes.
  auto d = exec::sandboxed_shell_command(project(), "setsid sleep 31.42 & echo ready; wait", *s);
  auto child = testing::start_until(d, "ready\n");
  ASSERT_TRUE(child);
  // The sleep must be seen first. Otherwise the check for its absence could pass before it had
  // even started.
  ASSERT_TRUE(wait_for_process("31.42", true, std::chrono::seconds(10)));
  ::kill(child->pid(), SIGKILL);  // the launcher alone
  EXPECT_TRUE(wait_for_process("31.42", false, std::chrono::seconds(10)));
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
}

// The launcher started directly with the given arguments and environment.
platform::Completed launch(std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::SpawnOptions o;
  o.program = self_exe().string();
  o.args = std::move(args);
  // An empty `env` stands for the case without a policy, so a policy variable inherited from the
  // test's own environment is removed.
  if (env.empty()) o.env_remove = {std::string(platform::kSandboxPolicyVariable)};
  o.env_set = std::move(env);
  o.stdout_mode = platform::Stdio::pipe;
  o.stderr_mode = platform::Stdio::pipe;
  CancelToken never;
  auto done = platform::run_to_completion(o, std::chrono::seconds(30), never);
  EXPECT_TRUE(done);
  return done ? *done : platform::Completed{};
}

TEST_F(SandboxTest, LauncherArgumentsAndFailures) {
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  // The policy is taken from the last environment entry of a real sandboxed command. The next line
  // stops the test if that position ever changes.
  auto policy = exec::sandboxed_shell_command(project(), "true", *s).env.back();
  ASSERT_EQ(policy.first, platform::kSandboxPolicyVariable);
  const std::string prefix = "The sandbox could not start the command: ";
  struct Case {
    std::vector<std::string> args;
    bool with_policy;
    int code;
    std::string err;
  };
  // With no program to run, the launcher gives 126 and no message. "S-1-5-21-1-2-3" is one number
  // short and fails as text, while "S-1-5-21-1-2-3-4" is well formed but not this project's. A
  // command that does start passes its own code through, here 7.
  const Case cases[] = {
      {{"__sandbox"}, true, 126, ""},
      {{"__sandbox", s->sid}, true, 126, ""},
      {{"__sandbox", s->sid, "/bin/sh", "-c", "exit 7"}, true, 7, ""},
      {{"__sandbox", "S-1-5-21-1-2-3", "/bin/true"},
       true,
       126,
       prefix + "the SID text is not valid: S-1-5-21-1-2-3\n"},
      {{"__sandbox", "S-1-5-21-1-2-3-4", "/bin/true"},
       true,
       126,
       prefix + "the sandbox policy belongs to another project\n"},
      {{"__sandbox", s->sid, "/bin/true"}, false, 126, prefix + "no sandbox policy was given\n"},
      {{"__sandbox", s->sid, "no-such-program-here"},
       true,
       126,
       prefix + "execvp failed (No such file or directory (os error 2))\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> env;
    if (c.with_policy) env.push_back(policy);
    auto done = launch(c.args, env);
    EXPECT_EQ(done.status.code, c.code) << c.args.size() << " " << c.args.back();
    EXPECT_EQ(done.err, c.err) << c.args.back();
    EXPECT_EQ(done.out, "");
  }
}

TEST(SandboxLaunch, OnlyTheExactArgumentIsTheLauncher) {
  // Takes the strings by value so that argv can point at writable text that lives until the call
  // returns.
  auto is_launch = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return is_sandbox_launch(static_cast<int>(argv.size()), argv.data());
  };
  EXPECT_TRUE(is_launch({"tarnix", "__sandbox"}));
  EXPECT_FALSE(is_launch({"tarnix"}));
  EXPECT_FALSE(is_launch({"tarnix", "__Sandbox", "S-1-5-21-1-2-3-4", "sh"}));
  EXPECT_FALSE(is_launch({"tarnix", "__sandboxx", "S-1-5-21-1-2-3-4", "sh"}));
  EXPECT_FALSE(is_launch({"tarnix", "x", "__sandbox"}));
}

TEST(SandboxPolicy, EncodesAnyPathBytes) {
  platform::SandboxPolicy p{"S-1-5-21-1-2-3-4", {"/a b;c", "/new\nline"}, {"/\xff"}, {"/g"}};
  // The paths hold a space, a semicolon, a newline and a byte that is not UTF-8, and all must
  // survive the round trip.
  auto back = platform::decode_sandbox_policy(platform::encode_sandbox_policy(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // Each text is malformed in its own way: no hex digits at all, another letter where the others
  // have `w`, a single digit after the `w`, and nothing after it.
  for (const char* bad : {"zz", "00;x00", "00;w0", "00;w"}) {
    EXPECT_FALSE(platform::decode_sandbox_policy(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarnix::sandbox
