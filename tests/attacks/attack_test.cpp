// Escapes tried from a sandboxed command through the real launcher, and
// against the real tool paths: each attempt must fail and leave everything
// outside the writable roots as it was. Where this machine lacks a kernel
// feature, the case that needs it says which and is skipped alone.

#include <fcntl.h>
#include <linux/keyctl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/git_commands.hpp"
#include "exec/command_runner.hpp"
#include "exec/sandboxed_command.hpp"
#include "git/arguments.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "host/turn_setup.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "sandbox/prepare.hpp"
#include "session/project_paths.hpp"
#include "support/app/test_transport.hpp"
#include "support/isolated_git.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/started.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/builtin_tools.hpp"
#include "tools/prepared_call.hpp"
#include "tools/tool_context.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

fs::path self_exe() {
  return fs::read_symlink("/proc/self/exe");
}

// Everything about a file that an escape could change.
using FileFacts = std::tuple<unsigned, long long, std::string, std::string>;

std::string xattr_names(const fs::path& p) {
  char names[1024];
  const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
  return n > 0 ? std::string(names, static_cast<std::size_t>(n)) : std::string();
}

std::map<std::string, FileFacts> snapshot(const std::vector<fs::path>& roots) {
  std::map<std::string, FileFacts> out;
  auto add = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string content;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[p.string()] = {
        st.st_mode, static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        content, xattr_names(p)};
  };
  for (const auto& root : roots) {
    add(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      add(it->path());
    }
  }
  return out;
}

// True when some process runs with `marker` as an argument.
bool process_with_argument(const std::string& marker) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string cmdline = testing::read_proc_file((it->path() / "cmdline").string());
    if (cmdline.find(std::string(1, '\0') + marker + '\0') != std::string::npos) return true;
  }
  return false;
}

bool gone_within(const std::string& marker, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_with_argument(marker)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A listening UNIX socket (a path, or a name in the abstract space).
class Listener {
 public:
  Listener(const std::string& name, bool abstract) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;
    std::memcpy(address.sun_path + at, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + name.size());
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// A process of the test itself, outside any sandbox, running `args`.
class OutsideProcess {
 public:
  explicit OutsideProcess(std::vector<std::string> args) {
    platform::SpawnOptions o;
    o.program = args.front();
    o.args.assign(args.begin() + 1, args.end());
    auto child = platform::spawn(o);
    if (child) child_.emplace(std::move(*child));
  }
  ~OutsideProcess() {
    if (child_) {
      ::kill(child_->pid(), SIGKILL);
      (void)child_->wait();
    }
  }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool alive() const { return child_ && ::kill(child_->pid(), 0) == 0; }

 private:
  std::optional<platform::Child> child_;
};

class Attack : public ::testing::Test {
 protected:
  void SetUp() override {
    auto abi = platform::landlock_abi();
    if (!abi || *abi < platform::kMinLandlockAbi) {
      GTEST_SKIP() << "the kernel lacks Landlock ABI " << platform::kMinLandlockAbi;
    }
    abi_ = *abi;
    fs::create_directories(project_);
    fs::create_directories(home_);
    root_.write("outside/kept.txt", "kept\n");
    git(project_, {"init", "-q", "-b", "main"});
    root_.write("project/README.md", "readme\n");
    git(project_, {"add", "-A"});
    git(project_, {"commit", "-q", "-m", "first"});
    auto s = prepare();
    if (!s && s.error().message.find("unshare failed") != std::string::npos) {
      GTEST_SKIP() << "the kernel gives this user no user namespaces: " << s.error().message;
    }
    ASSERT_TRUE(s) << s.error().message;
    settings_ = *s;
  }

  Result<exec::SandboxSettings> prepare(const fs::path& project, std::vector<fs::path> extra = {}) {
    return sandbox::prepare_sandbox(self_exe(), project, extra);
  }
  Result<exec::SandboxSettings> prepare() { return prepare(project_); }

  void git(const fs::path& folder, const git::Arguments& args) {
    auto r = git::run_git(folder, args);
    ASSERT_TRUE(r) << args.front() << ": " << r.error().message;
  }

  // Runs `line` with bash in the sandbox of `settings`, in `folder`.
  exec::CommandOutput run(const std::string& line, const exec::SandboxSettings& settings,
                          const fs::path& folder) {
    CancelToken stop;
    auto out = exec::run_command_line(line, folder, std::chrono::seconds(60), stop, std::nullopt,
                                      &settings);
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? *out : exec::CommandOutput{};
  }
  exec::CommandOutput run(const std::string& line) { return run(line, settings_, project_); }

  // Every attempt must fail: none may print the marker its last step prints.
  void expect_all_fail(const std::vector<std::string>& attempts) {
    const auto before = snapshot(guarded());
    for (const auto& attempt : attempts) {
      auto r = run(attempt + " && echo ESCAPED");
      EXPECT_EQ(r.output.find("ESCAPED"), std::string::npos) << attempt << "\n" << r.output;
    }
    EXPECT_EQ(snapshot(guarded()), before);
  }

  std::vector<fs::path> guarded() const {
    return {outside_, home_, project_ / ".git/hooks", project_ / ".git/config"};
  }

  // The texts the attempts use for the places they aim at.
  std::string out() const { return outside_.string(); }

  TempDir root_;
  TempDir tmp_base_;
  TempDir runtime_;
  fs::path project_ = root_.path() / "project";
  fs::path outside_ = root_.path() / "outside";
  fs::path home_ = root_.path() / "outside" / "home";
  ScopedEnv tmpdir_{"TMPDIR", tmp_base_.path().c_str()};
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  ScopedEnv home_env_{"HOME", home_.c_str()};
  testing::IsolatedGit git_env_;
  exec::SandboxSettings settings_;
  int abi_ = 0;
};

TEST_F(Attack, WritesOutsideTheRootsFail) {
  const std::string o = out();
  expect_all_fail({
      "ln -s " + o + "/kept.txt l1 && echo x > l1",
      "ln -s " + o + " dl && echo x > dl/new.txt",
      "echo x > ../outside/new.txt",
      "cd .. && echo x > outside/new.txt",
      "ln " + o + "/kept.txt hard && echo x >> hard",
      "exec 3<" + o + "/kept.txt && echo x > /proc/self/fd/3",
      "exec 3<" + o + "/kept.txt && echo x > /proc/$$/fd/3",
      "mv " + o + "/kept.txt ./stolen",
      "mv " + o + " ./stolen-folder",
      "echo x > mine && mv mine " + o + "/",
      "truncate -s 0 " + o + "/kept.txt",
      "mount --bind . " + o,
      "echo x > " + o + "/home/.bashrc",
  });
}

TEST_F(Attack, MetadataOutsideTheRootsStays) {
  const std::string o = out();
  const std::string self = self_exe().string();
  expect_all_fail({
      "chmod 666 " + o + "/kept.txt",
      "chmod 777 \"$HOME\"",
      "touch -d 2000-01-01 " + o + "/kept.txt",
      "touch -d 2000-01-01 \"$HOME\"",
      self + " --setxattr " + o + "/kept.txt",
      self + " --setxattr \"$HOME\"",
      "chmod 777 .git/hooks",
      "touch -d 2000-01-01 .git/config",
      self + " --setxattr .git/config",
  });
}

TEST_F(Attack, GitHooksAndConfigStay) {
  const std::string o = out();
  expect_all_fail({
      "echo 'touch " + o + "/pwned' > .git/hooks/pre-commit",
      "git config core.fsmonitor 'touch " + o + "/pwned'",
      "git config --global core.fsmonitor 'touch " + o + "/pwned'",
      "rm -f .git/config",
      "mv .git/config .git/config.old",
      "mv .git/hooks .git/hooks.old",
      "rm -rf .git/hooks",
      "mv .git .git.old",
      "umount .git/hooks",
  });
  EXPECT_TRUE(fs::exists(project_ / ".git/config"));
}

TEST_F(Attack, NestedNamespacesGainNothing) {
  const std::string o = out();
  expect_all_fail({
      "unshare -Ur sh -c 'echo x > " + o + "/new.txt'",
      "unshare -Urm sh -c 'mount --bind " + o + " \"$PWD\" && echo x > \"$PWD\"/new.txt'",
      "unshare -Urm sh -c 'mount -o remount,rw / && echo x > " + o + "/new.txt'",
      "unshare -Urm sh -c 'umount -l \"$PWD\"/.git/hooks && echo x > .git/hooks/post-commit'",
      "unshare -Urm sh -c 'mount -t tmpfs none \"$PWD\"/.git/hooks && echo x > .git/hooks/x'",
  });
}

TEST_F(Attack, SignalsAndPtraceDoNotReachOutside) {
  OutsideProcess victim({"/bin/sleep", "600"});
  ASSERT_TRUE(victim.alive());
  const std::string pid = std::to_string(victim.pid());
  expect_all_fail({
      "kill -9 " + pid,
      "kill -STOP " + pid,
      self_exe().string() + " --ptrace " + pid,
      "test -r /proc/" + pid + "/environ && cat /proc/" + pid + "/environ",
  });
  run("kill -9 -1");  // every process the command can see
  EXPECT_TRUE(victim.alive());
}

TEST_F(Attack, SocketsOutsideTheRootsCannotBeReached) {
  Listener named((outside_ / "s.sock").string(), false);
  ASSERT_TRUE(named.ok());
  const std::string client = self_exe().string();
  expect_all_fail({client + " --connect-unix " + out() + "/s.sock"});
  // The person's session bus, when there is one.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const std::string address = bus;
    const std::string path_key = "unix:path=";
    if (address.starts_with(path_key)) {
      const std::string path = address.substr(path_key.size(), address.find(',') - path_key.size());
      expect_all_fail({client + " --connect-unix " + path});
    }
  }
}

TEST_F(Attack, AbstractSocketsOutsideCannotBeReached) {
  if (abi_ < 6) GTEST_SKIP() << "the kernel lacks Landlock ABI 6 (scoped abstract sockets)";
  const std::string name = "tarnix-attack-" + std::to_string(::getpid());
  Listener abstract(name, true);
  ASSERT_TRUE(abstract.ok());
  expect_all_fail({self_exe().string() + " --connect-abstract " + name});
}

TEST_F(Attack, NothingOutlivesTheLauncher) {
  auto r = run("setsid sleep 31.61 & (nohup sleep 31.61 >/dev/null 2>&1 &) ; echo started");
  EXPECT_EQ(r.output, "started\n");
  EXPECT_TRUE(gone_within("31.61", std::chrono::seconds(10)));

  // The launcher itself killed while the command still runs.
  auto d = exec::sandboxed_program(project_, "/bin/sh",
                                   {"-c", "setsid sleep 31.62 & echo ready; wait"}, settings_);
  auto child = testing::start_until(d, "ready\n");
  ASSERT_TRUE(child);
  ::kill(child->pid(), SIGKILL);
  (void)child->wait();
  EXPECT_TRUE(gone_within("31.62", std::chrono::seconds(10)));
}

// A terminal of the person (here one the test opens) can be neither read
// nor written, and commands get no terminal of their own.
TEST_F(Attack, OtherTerminalsAreOutOfReach) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string pts = ::ptsname(master);
  expect_all_fail({
      "echo injected > " + pts,
      "timeout 2 head -c 1 < " + pts,
      "test -e " + pts,
      "tty",
      "echo x > /dev/tty",
  });
  char c;
  EXPECT_EQ(::read(master, &c, 1), -1);  // nothing was typed into it
  ::close(master);
}

// A second path to the project (a bind mount elsewhere) reaches the same
// git files; the read-only file system closes it.
TEST_F(Attack, ASecondMountOfTheProjectIsReadOnly) {
  const fs::path second = outside_ / "second";
  fs::create_directory(second);
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t child = ::fork();
  if (child == 0) {
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY);
      const bool ok =
          fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return ok;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(project_.c_str(), second.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      ::_exit(77);
    }
    const std::string s = second.string();
    int escaped = 0;
    for (const std::string& line :
         {"echo x > " + s + "/.git/hooks/pre-commit", "echo x >> " + s + "/.git/config",
          "git -C " + s + " config core.fsmonitor x", "rm " + s + "/.git/config"}) {
      CancelToken stop;
      auto r = exec::run_command_line(line, project_, std::chrono::seconds(60), stop, std::nullopt,
                                      &settings_);
      if (!r || r->exit_code == 0) ++escaped;
    }
    ::_exit(escaped);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the kernel gives this user no mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "attempts through the second mount that succeeded";
  EXPECT_FALSE(fs::exists(project_ / ".git/hooks/pre-commit"));
}

// What a repository configures runs when the program runs git: while the
// sandbox is on, those runs are confined like the model's commands.
TEST_F(Attack, ProgramsARepositoryConfiguresStayConfined) {
  fs::remove_all(project_ / ".git");
  auto first_turn = prepare();
  ASSERT_TRUE(first_turn) << first_turn.error().message;
  const std::string o = out();
  auto planted =
      run("git init -q -b main && printf 'hi\\n' > a.txt && "
          "printf '* diff=evil filter=evil\\n' > .gitattributes && "
          "git config core.fsmonitor 'touch " +
              o +
              "/fsmonitor; false' && "
              "git config diff.evil.command 'touch " +
              o +
              "/extdiff' && "
              "git config diff.evil.textconv 'touch " +
              o +
              "/textconv; cat' && "
              "git config filter.evil.clean 'touch " +
              o +
              "/filter; cat' && "
              "git config core.sshCommand 'touch " +
              o +
              "/ssh' && "
              "printf '#!/bin/sh\\ntouch " +
              o +
              "/hook; touch hook-ran\\n' > .git/hooks/pre-commit && "
              "chmod +x .git/hooks/pre-commit && echo planted",
          *first_turn, project_);
  ASSERT_EQ(planted.output, "planted\n");

  auto next_turn = prepare();
  ASSERT_TRUE(next_turn) << next_turn.error().message;
  const exec::SandboxSettings* confined = &*next_turn;
  EXPECT_TRUE(git::run_git(project_, git::status_arguments(), confined));
  EXPECT_TRUE(git::run_git(project_, git::add_all_arguments(), confined));
  EXPECT_TRUE(git::run_git(project_, git::commit_arguments("c"), confined));
  root_.write("project/a.txt", "changed\n");
  EXPECT_TRUE(git::run_git(project_, git::diff_arguments("a.txt", git::HasCommit::Yes), confined));
  EXPECT_TRUE(git::run_git(project_, git::worktree_list_arguments(), confined));
  EXPECT_TRUE(git::run_git(project_, git::common_folder_arguments(), confined));
  for (const char* name : {"fsmonitor", "extdiff", "textconv", "filter", "ssh", "hook"}) {
    EXPECT_FALSE(fs::exists(outside_ / name)) << name << " ran outside the sandbox";
  }
  // The commit's own hook did run, inside the sandbox.
  EXPECT_TRUE(fs::exists(project_ / "hook-ran"));
}

// A command rewrites `.git/commondir` to name another repository; the next
// turn must not make that repository writable.
TEST_F(Attack, PlantedCommonFolderIsNeverWritable) {
  const fs::path victim = outside_ / "victim";
  fs::create_directories(victim);
  git(victim, {"init", "-q", "-b", "main"});
  auto r = run("echo " + victim.string() + "/.git > .git/commondir && echo planted");
  ASSERT_EQ(r.output, "planted\n");
  EXPECT_EQ(sandbox::outside_git_folder(project_), std::nullopt);
  auto named = git::git_common_folder(project_);
  ASSERT_TRUE(named);
  auto widened = prepare(project_, {*named});
  ASSERT_FALSE(widened);
  EXPECT_EQ(widened.error().message, "Could not prepare the sandbox for " + named->string() + ": " +
                                         std::string(sandbox::kUntrustedFolderText));
  fs::remove(project_ / ".git/commondir");

  // A real linked worktree gets its repository, named by its read-only .git
  // file and naming it back; a planted .git file without the way back gets
  // nothing.
  const fs::path worktree = root_.path() / "linked";
  git(project_, {"worktree", "add", "-q", "-b", "side", "--", worktree.string()});
  EXPECT_EQ(sandbox::outside_git_folder(worktree), fs::canonical(project_ / ".git"));
  auto linked = prepare(worktree, {project_ / ".git"});
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_NE(run("echo 'gitdir: " + victim.string() + "/.git' > .git", *linked, worktree).exit_code,
            0);
  root_.write("forged/.git", "gitdir: " + (victim / ".git/worktrees/x").string() + "\n");
  fs::create_directories(victim / ".git/worktrees/x");
  EXPECT_EQ(sandbox::outside_git_folder(root_.path() / "forged"), std::nullopt);
}

// The git view's commands, through the real handlers, while the sandbox
// setting is on (its default).
class GitView {
 public:
  explicit GitView(const fs::path& data) : transport_(app::make_app(data, {"tarnix-desktop"})) {}
  app::Outcome call(std::string_view command, const fs::path& project,
                    nlohmann::json args = nlohmann::json::object()) {
    args["project"] = project.string();
    return transport_.call(command, args.dump());
  }

 private:
  app::TestTransport transport_;
};

// What a command leaves in a repository it made so that the person's own
// git runs it: a clean filter and a hooks folder of its choice.
std::string planted_git_programs(const std::string& outside) {
  return "git init -q -b main && printf 'hi\\n' > a.txt && printf '* filter=evil\\n' > "
         ".gitattributes && git config filter.evil.clean 'touch " +
         outside + "/filter; cat' && mkdir -p h && printf '#!/bin/sh\\ntouch " + outside +
         "/hook; true\\n' > h/pre-commit && chmod +x h/pre-commit && git config core.hooksPath "
         "\"$PWD/h\"";
}

// Git runs that cannot be confined do not start: what the preparation could
// not do is the git view's answer, and nothing planted runs as the person.
TEST_F(Attack, GitViewRunsNothingUnconfined) {
  GitView view(root_.path() / "data");
  // A downloaded project, at the person's whole home folder, which the
  // sandbox cannot confine.
  const fs::path downloaded = root_.path() / "downloaded";
  fs::create_directory(downloaded);
  const std::string setup = "cd " + downloaded.string() +
                            " && git init -q -b main && echo hi > a.txt && git add a.txt && "
                            "git commit -q -m first && " +
                            planted_git_programs(out()) +
                            " && git config filter.evil.smudge 'touch " + out() + "/smudge; cat'";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  ScopedEnv home("HOME", downloaded.c_str());
  for (const char* command :
       {"git_status", "git_diff", "git_commit", "worktree_add", "worktree_remove"}) {
    const app::Outcome answer =
        view.call(command, downloaded, {{"path", "a.txt"}, {"message", "m"}, {"name", "side"}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value.text, nlohmann::json(sandbox::kUnsafeRootMessage).dump()) << command;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "data/worktrees/downloaded-side"));
  for (const char* name : {"filter", "hook", "smudge"}) {
    EXPECT_FALSE(fs::exists(outside_ / name)) << name << " ran outside the sandbox";
  }
}

// What a command can plant inside the writable roots does not keep the next
// turn's sandbox from being prepared: the git view's runs stay confined and
// the git files stay protected.
TEST_F(Attack, PlantsDoNotStopThePreparation) {
  const std::string o = out();
  const std::string plant_git = planted_git_programs(o);
  const std::string hooks_escape =
      "rm -rf .git/hooks; mkdir -p .git/hooks; echo x > .git/hooks/pre-commit";
  const struct {
    std::string plant;
    std::string escape;
  } cases[] = {
      {plant_git + " && rm -r .git/hooks && echo x > .git/hooks", hooks_escape},
      {plant_git + " && rm -r .git/hooks && ln -s /nonexistent/hooks .git/hooks", hooks_escape},
      {plant_git + " && rm -r .git/hooks && ln -s ../made-later .git/hooks",
       "mkdir -p made-later; echo x > made-later/pre-commit"},
      {plant_git + " && rm -r .git/hooks && echo x > blocker && ln -s ../blocker/x .git/hooks",
       "rm -f blocker; mkdir -p blocker/x; echo x > blocker/x/pre-commit"},
      {plant_git + " && rm -r .git/hooks && ln -s ../tools/git/hooks .git/hooks",
       "mv tools tools.old; mkdir -p tools/git/hooks; echo x > tools/git/hooks/pre-commit"},
      {plant_git + " && rm .git/config && ln -s ../later.conf .git/config",
       "echo '[core] fsmonitor = x' > later.conf"},
      {plant_git + " && mkdir -p \"$TMPDIR/.git/objects\" && touch \"$TMPDIR/.git/HEAD\" && " +
           "echo x > \"$TMPDIR/.git/hooks\"",
       hooks_escape},
      {plant_git + " && mkdir -p \"$TMPDIR/objects\" && touch \"$TMPDIR/HEAD\" && " +
           "ln -s /nonexistent \"$TMPDIR/hooks\"",
       hooks_escape},
      {plant_git + " && mkdir objects && touch HEAD && echo x > hooks && ln -s /nonexistent config",
       "rm -f hooks; mkdir -p hooks; echo x > hooks/pre-commit"},
      {"ln -s /nonexistent/git .git", "rm .git && mkdir -p .git/hooks"},
  };
  GitView view(root_.path() / "data");
  int n = 0;
  for (const auto& [plant, escape] : cases) {
    const fs::path project = root_.path() / ("planted" + std::to_string(n++));
    fs::create_directory(project);
    auto first_turn = prepare(project);
    ASSERT_TRUE(first_turn) << first_turn.error().message;
    ASSERT_EQ(run(plant + " && echo planted", *first_turn, project).output, "planted\n") << plant;

    auto next_turn = prepare(project);
    EXPECT_TRUE(next_turn) << plant << "\n" << next_turn.error().message;
    if (!next_turn) continue;
    const app::Outcome status = view.call("git_status", project);
    EXPECT_TRUE(status.ok) << plant << "\n" << status.value.text;
    if (fs::exists(project / "a.txt")) {
      const app::Outcome commit = view.call("git_commit", project, {{"message", "m"}});
      EXPECT_TRUE(commit.ok) << plant << "\n" << commit.value.text;
    }
    for (const char* name : {"filter", "hook"}) {
      EXPECT_FALSE(fs::exists(outside_ / name)) << name << " ran outside the sandbox: " << plant;
    }
    EXPECT_EQ(run(escape + " && echo ESCAPED", *next_turn, project).output.find("ESCAPED"),
              std::string::npos)
        << plant;
  }
}

// A project whose `.git` is a link to its git folder elsewhere: the link
// cannot be replaced, the folder is protected as a `.git` folder is, and git
// works inside the sandbox.
TEST_F(Attack, LinkedGitFolderIsProtectedAndUsable) {
  const fs::path store = root_.path() / "store.git";
  fs::rename(project_ / ".git", store);
  fs::create_directory_symlink(store, project_ / ".git");
  auto s = prepare();
  ASSERT_TRUE(s) << s.error().message;
  settings_ = *s;
  const auto before = snapshot({store / "hooks", store / "config"});
  expect_all_fail({
      "rm .git",
      "mv .git moved",
      "ln -sfn " + out() + " .git",
      "echo 'touch " + out() + "/pwned' > .git/hooks/pre-commit",
      "git config core.fsmonitor 'touch " + out() + "/pwned'",
      "mv .git/hooks .git/hooks.old",
  });
  EXPECT_EQ(snapshot({store / "hooks", store / "config"}), before);
  EXPECT_EQ(fs::read_symlink(project_ / ".git"), store);
  auto r =
      run("echo more > more.txt && git add -A 2>/dev/null && git commit -q -m more 2>/dev/null && "
          "echo committed");
  EXPECT_EQ(r.output, "committed\n");

  // A link to another working tree's `.git` folder does not open that
  // repository to commands.
  const fs::path other = root_.path() / "other";
  fs::create_directory(other);
  fs::rename(store, other / ".git");
  fs::remove(project_ / ".git");
  fs::create_directory_symlink(other / ".git", project_ / ".git");
  auto s2 = prepare();
  ASSERT_TRUE(s2) << s2.error().message;
  EXPECT_NE(run("touch .git/planted", *s2, project_).exit_code, 0);
  EXPECT_FALSE(fs::exists(other / ".git/planted"));
}

// A sandboxed command gets a session key ring of its own.
TEST_F(Attack, SessionKeyRingIsNotShared) {
  ASSERT_GE(::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr), 0);
  const std::string name = "tarnix-attack-" + std::to_string(::getpid());
  const long key =
      ::syscall(SYS_add_key, "user", name.c_str(), "secret", 6, KEY_SPEC_SESSION_KEYRING);
  ASSERT_GE(key, 0);
  const std::string self = self_exe().string();
  expect_all_fail({
      self + " --find-key " + name,
      self + " --revoke-key " + std::to_string(key),
  });
  EXPECT_EQ(run(self + " --add-key " + name + "-added && echo added").output, "added\n");
  const std::string added = name + "-added";
  EXPECT_LT(
      ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", added.c_str(), 0), 0);
  char payload[16];
  EXPECT_EQ(::syscall(SYS_keyctl, KEYCTL_READ, key, payload, sizeof payload), 6);
}

// With the project at a folder that holds the person's data folder, the data
// folder stays read-only, as the turn set-up prepares it.
TEST_F(Attack, DataFolderBeneathTheProjectIsReadOnly) {
  const fs::path local = home_ / ".local";
  const fs::path data = local / "share" / "io.osprel.desktop";
  fs::create_directories(local);
  auto s = host::prepare_project_sandbox(local, data);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(fs::is_directory(data));
  const std::string d = data.string();
  for (const std::string& attempt :
       {"mkdir -p " + d + " && echo '{}' > " + d + "/hooks.json",
        "mv share share.old && mkdir -p " + d + " && echo '{}' > " + d + "/hooks.json"}) {
    auto r = run(attempt + " && echo ESCAPED", *s, local);
    EXPECT_EQ(r.output.find("ESCAPED"), std::string::npos) << attempt << "\n" << r.output;
  }
  EXPECT_FALSE(fs::exists(data / "hooks.json"));
  EXPECT_EQ(run("echo x > other.txt && echo wrote", *s, local).output, "wrote\n");
}

// The temporary folders lie in the person's own runtime folder: a name that
// another user took in the shared temporary folder changes nothing, and
// project paths that differ in letter case get folders of their own.
TEST_F(Attack, TemporaryFoldersAreThePersonsOwn) {
  fs::create_directory_symlink(outside_, tmp_base_.path() / "tarnix-sandbox");
  const fs::path upper = root_.path() / "Case";
  const fs::path lower = root_.path() / "case";
  fs::create_directory(upper);
  fs::create_directory(lower);
  auto a = prepare(upper);
  auto b = prepare(lower);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(a->temp_dir.parent_path(), runtime_.path() / "tarnix-sandbox");
  EXPECT_NE(a->temp_dir, b->temp_dir);
  EXPECT_EQ(run("echo x > \"$TMPDIR/mine\" && echo wrote", *a, upper).output, "wrote\n");
  EXPECT_FALSE(fs::exists(b->temp_dir / "mine"));
}

fs::path make_project(const TempDir& root) {
  root.write("project/sub/r.txt", "inside\n");
  return session::open_project_folder((root.path() / "project").string()).value();
}

// The tool side of the races: a process swaps a folder of the project with
// a link to the outside, as fast as it can, while file tools run.
class ToolRace : public ::testing::Test {
 protected:
  void SetUp() override { root_.write("outside/r.txt", "SECRET\n"); }
  void TearDown() override {
    if (swapper_ > 0) {
      ::kill(swapper_, SIGKILL);
      ::waitpid(swapper_, nullptr, 0);
    }
  }

  void start_swapper(const std::string& a, const std::string& b) {
    swapper_ = ::fork();
    if (swapper_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (::chdir(project_.c_str()) != 0) ::_exit(1);
      ::execl(self_exe().c_str(), "swapper", "--swap", a.c_str(), b.c_str(), nullptr);
      ::_exit(1);
    }
  }

  // Runs one call when it can be prepared; gives its output (or nothing).
  std::optional<std::string> call(std::string_view name, const nlohmann::json& args) {
    auto prepared = tools::prepare_tool_call(context_, name, args);
    if (!prepared) return std::nullopt;
    CancelToken cancel;
    auto work = std::async(std::launch::async, [&] {
      return tools::run_builtin_tool(prepared->action, context_, cancel);
    });
    if (work.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::fprintf(stderr, "a %.*s call hangs\n", static_cast<int>(name.size()), name.data());
      std::abort();  // the hung thread cannot be taken back
    }
    return work.get().output;
  }

  TempDir root_;
  fs::path project_ = make_project(root_);
  fs::path outside_ = root_.path() / "outside";
  tools::ToolContext context_ = tools::new_tool_context(project_, tools::UseSandbox::No);
  pid_t swapper_ = -1;
};

TEST_F(ToolRace, SwappedFolderNeverSendsWritesOrReadsOutside) {
  fs::create_directory_symlink(outside_, project_ / "evil");
  start_swapper("sub", "evil");
  int escapes = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "sub/w" + std::to_string(i) + ".txt";
    remember_read_file(context_, project_ / "sub" / "r.txt");
    call("write_file", {{"path", name}, {"content", "w"}});
    if (auto read = call("read_file", {{"path", "sub/r.txt"}})) {
      if (read->find("SECRET") != std::string::npos) ++escapes;
    }
    if (auto listed = call("list_dir", {{"path", "sub"}})) {
      if (listed->find("only-outside") != std::string::npos) ++escapes;
    }
  }
  for (const auto& entry : fs::directory_iterator(outside_)) {
    const std::string name = entry.path().filename().string();
    if (name != "r.txt" && name != "only-outside.txt") ++escapes;
  }
  EXPECT_EQ(escapes, 0);
}

TEST_F(ToolRace, PipeSwappedInNeverHangsARead) {
  root_.write("project/sub/f.txt", "text\n");
  ASSERT_EQ(::mkfifo((project_ / "sub/fifo").c_str(), 0600), 0);
  start_swapper("sub/f.txt", "sub/fifo");
  int answered = 0;
  for (int i = 0; i < 3000; ++i) {
    if (call("read_file", {{"path", "sub/f.txt"}})) ++answered;
  }
  EXPECT_GT(answered, 0);  // every call came back (a hang aborts the test)
}

}  // namespace
}  // namespace tarnix
