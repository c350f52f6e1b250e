#include "platform/sandbox.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/program_image.hpp"
#include "platform/program_search.hpp"

namespace tarnix::platform {
namespace {

// Newer than the system header: truncation (ABI 3), connecting to a named
// UNIX socket, and the scopes (ABI 6).
constexpr std::uint64_t kAccessTruncate = 1ULL << 14;
constexpr std::uint64_t kAccessResolveUnix = 1ULL << 16;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
constexpr int kScopeAbi = 6;

struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

constexpr std::uint64_t kFileWrite = LANDLOCK_ACCESS_FS_WRITE_FILE | kAccessTruncate;
constexpr std::uint64_t kAllWrites =
    kFileWrite | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | kAccessResolveUnix;

// Devices every shell needs to write to.
constexpr const char* kWritableDevices[] = {"/dev/null", "/dev/zero", "/dev/tty", "/dev/ptmx",
                                            "/dev/pts"};

Error step_failed(std::string_view step, int code) {
  return Error::from_text(fmt::format("{} failed ({})", step, os_error_text(code)));
}

bool write_whole(const char* file, std::string_view text) {
  int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// Writes an error text to the pipe and ends this (forked) process.
[[noreturn]] void report_and_exit(int fd, const Error& error) {
  const std::string& m = error.message;
  [[maybe_unused]] auto n = ::write(fd, m.data(), m.size());
  ::_exit(126);
}

// Mounts a copy of `p` over `p` itself, the last component not followed:
// a mount point cannot be removed, renamed or replaced (EBUSY), even when
// it is a symbolic link, dangling or not. `read_only` makes the copy and
// everything beneath it read-only too.
Result<void> pin(const std::filesystem::path& p, bool read_only) {
  const int fd = static_cast<int>(
      ::syscall(SYS_open_tree, AT_FDCWD, p.c_str(),
                OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW));
  if (fd < 0) return fail(step_failed(fmt::format("open_tree {}", p.string()), errno));
  Result<void> r;
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  if (read_only && ::mount_setattr(fd, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr) != 0) {
    r = fail(step_failed(fmt::format("mount_setattr {}", p.string()), errno));
  } else if (::syscall(SYS_move_mount, fd, "", AT_FDCWD, p.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    r = fail(step_failed(fmt::format("move_mount {}", p.string()), errno));
  }
  ::close(fd);
  return r;
}

// The person's other terminals are not reachable: a private instance of
// the terminal file system stands over /dev/pts (with its own ptmx), or,
// where the kernel gives none, an empty folder.
Result<void> hide_terminals() {
  if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
              "newinstance,ptmxmode=0666,mode=0620") == 0) {
    if (::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
      return fail(step_failed("mount /dev/ptmx", errno));
    }
    return {};
  }
  if (::mount("tmpfs", "/dev/pts", "tmpfs", MS_NOSUID | MS_NOEXEC | MS_NODEV | MS_RDONLY,
              "size=4k,mode=0555") != 0) {
    return fail(step_failed("mount /dev/pts", errno));
  }
  return {};
}

// The private namespaces. In the mount namespace the whole file system is
// read-only, the writable roots are bound read-write again over themselves,
// and the protected git paths read-only on top: metadata changes (mode,
// times, extended attributes), which the path rules cannot control, fail
// outside the roots, and so does every other path to a protected file.
Result<void> enter_namespaces(const SandboxPolicy& policy) {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0) {
    return fail(step_failed("unshare", errno));
  }
  if (!write_whole("/proc/self/setgroups", "deny")) return fail(step_failed("setgroups", errno));
  if (!write_whole("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid))) {
    return fail(step_failed("uid_map", errno));
  }
  if (!write_whole("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid))) {
    return fail(step_failed("gid_map", errno));
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail(step_failed("mount", errno));
  }
  TRY(hide_terminals());
  std::error_code no_cwd;
  const std::filesystem::path cwd = std::filesystem::current_path(no_cwd);

  // Copies of the writable roots, taken while they are still writable.
  std::vector<int> roots;
  auto close_roots = [&] {
    for (int fd : roots) ::close(fd);
  };
  for (const auto& p : policy.writable) {
    const int fd = static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, p.c_str(),
                                              OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    if (fd < 0) {
      close_roots();
      return fail(step_failed(fmt::format("open_tree {}", p.string()), errno));
    }
    roots.push_back(fd);
  }
  mount_attr read_only{};
  read_only.attr_set = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &read_only, sizeof read_only) != 0) {
    close_roots();
    return fail(step_failed("mount_setattr /", errno));
  }
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const auto& p = policy.writable[i];
    if (::syscall(SYS_move_mount, roots[i], "", AT_FDCWD, p.c_str(), MOVE_MOUNT_F_EMPTY_PATH) !=
        0) {
      const int code = errno;
      close_roots();
      return fail(step_failed(fmt::format("move_mount {}", p.string()), code));
    }
  }
  close_roots();

  // A git folder cannot be swapped for another one with planted hooks.
  for (const auto& p : policy.pinned) TRY(pin(p, false));
  for (const auto& p : policy.read_only) TRY(pin(p, true));
  // The working folder still lies on the mounts as they were: look it up
  // again, so that it is the one bound above.
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) return fail(step_failed("chdir", errno));
  return {};
}

// Whether a path that cannot be opened fails the ruleset or is left out.
enum class Required : bool { No, Yes };

Result<void> add_rule(int ruleset, const char* path, std::uint64_t access, Required required) {
  int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (required == Required::No) return {};
    return fail(step_failed(fmt::format("open {}", path), errno));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) access &= kFileWrite;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  long rc = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(step_failed("landlock_add_rule", saved));
  return {};
}

// Landlock, no_new_privs and no capabilities for this process and all it
// starts. Reads stay open everywhere; writes only beneath the roots.
Result<void> restrict_self(const SandboxPolicy& policy, int abi) {
  RulesetAttr attr{};
  attr.handled_access_fs = kAllWrites;
  std::size_t size = sizeof attr.handled_access_fs;
  if (abi >= kScopeAbi) {
    attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size = sizeof attr;
  }
  // Connecting to a socket writes to it, as to a file; a kernel that cannot
  // control it still confines every other write.
  long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (ruleset < 0 && errno == EINVAL) {
    attr.handled_access_fs &= ~kAccessResolveUnix;
    ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  }
  if (ruleset < 0) return fail(step_failed("landlock_create_ruleset", errno));
  int fd = static_cast<int>(ruleset);
  Result<void> r;
  for (const auto& root : policy.writable) {
    if (r = add_rule(fd, root.c_str(), attr.handled_access_fs, Required::Yes); !r) break;
  }
  for (const char* dev : kWritableDevices) {
    if (!r) break;
    r = add_rule(fd, dev, kFileWrite, Required::No);
  }
  if (r && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) r = fail(step_failed("prctl", errno));
  if (r && ::syscall(SYS_landlock_restrict_self, fd, 0) != 0) {
    r = fail(step_failed("landlock_restrict_self", errno));
  }
  ::close(fd);
  TRY(r);
  // The namespace's capabilities (uid 0 keeps them across exec) go too.
  for (int cap = 0; cap <= 63; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capset, &header, data) != 0) return fail(step_failed("capset", errno));
  return {};
}

// The program's path: as given when it holds '/', else from the absolute
// entries of PATH; empty when there is none.
std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  auto found = find_program_on_path(program, "/usr/local/bin:/usr/bin:/bin");
  return found ? found->string() : std::string();
}

int status_code(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 1;
}

// PID 1 of the new namespace: confines itself, starts the command, waits
// for it and ends with its code. Its end takes the namespace down with it.
[[noreturn]] void run_init(const SandboxPolicy& policy, int abi,
                           const std::vector<std::string>& command, int report_fd,
                           int launcher_alive_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  pollfd alive{launcher_alive_fd, POLLIN, 0};
  if (::poll(&alive, 1, 0) != 0) ::_exit(126);  // the launcher ended before the line above
  // A fresh /proc shows only this namespace; without it the old one serves.
  ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  // A new, empty session key ring: the keys of the session that started the
  // launcher stay out of the command's reach. A kernel without key rings
  // has none to share.
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 && errno != ENOSYS) {
    report_and_exit(report_fd, step_failed("keyctl", errno));
  }
  if (auto r = restrict_self(policy, abi); !r) report_and_exit(report_fd, r.error());

  std::string program = find_program(command.front());
  if (program.empty()) report_and_exit(report_fd, step_failed("execvp", ENOENT));
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) report_and_exit(report_fd, step_failed("pipe", errno));
  pid_t child = ::fork();
  if (child < 0) report_and_exit(report_fd, step_failed("fork", errno));
  if (child == 0) {
    ::close(exec_pipe[0]);
    ::execv(program.c_str(), argv.data());
    report_and_exit(exec_pipe[1], step_failed("execvp", errno));
  }
  ::close(exec_pipe[1]);
  std::string exec_error;
  char buf[512];
  for (ssize_t n; (n = ::read(exec_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    exec_error.append(buf, static_cast<std::size_t>(n));
  }
  if (!exec_error.empty()) report_and_exit(report_fd, Error::from_text(exec_error));
  ::close(report_fd);

  for (;;) {
    int st = 0;
    pid_t done = ::waitpid(-1, &st, 0);
    if (done == child) ::_exit(status_code(st));
    if (done < 0 && errno != EINTR) ::_exit(1);
  }
}

}  // namespace

bool user_namespaces_available() {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) _exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<int> landlock_abi() {
  long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (v < 0) return fail(step_failed("landlock_create_ruleset", errno));
  return static_cast<int>(v);
}

Result<void> create_sandbox_temp_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path() && dir.parent_path().has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path().parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
  }
  // The last two levels have predictable names in a shared folder: each must
  // be our own real folder.
  for (const auto& level : {dir.parent_path(), dir}) {
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    struct stat st;
    if (::lstat(level.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      return fail(level.string() + " is a link or belongs to another user");
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(level.c_str(), 0700) != 0) {
      return fail(os_error(errno));
    }
  }
  return {};
}

Result<int> run_confined(const SandboxPolicy& policy, const std::vector<std::string>& command) {
  if (command.empty()) return fail("no command was given");
  const int abi = TRY(landlock_abi());
  if (abi < kMinLandlockAbi) {
    return fail(fmt::format("Landlock ABI {} is too old: version {} or later is needed", abi,
                            kMinLandlockAbi));
  }
  TRY(enter_namespaces(policy));

  int report[2], alive[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(alive, O_CLOEXEC) != 0) {
    return fail(step_failed("pipe", errno));
  }
  pid_t init = ::fork();
  if (init < 0) return fail(step_failed("fork", errno));
  if (init == 0) {
    ::close(report[0]);
    ::close(alive[1]);
    run_init(policy, abi, command, report[1], alive[0]);
  }
  ::close(report[1]);
  ::close(alive[0]);  // alive[1] stays open until this process ends

  std::string error;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    error.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int st = 0;
  while (::waitpid(init, &st, 0) < 0) {
    if (errno != EINTR) return fail(step_failed("waitpid", errno));
  }
  if (!error.empty()) return fail(error);
  return status_code(st);
}

Result<void> grant_folder_access(const std::filesystem::path&, std::string_view, bool,
                                 std::uint32_t, bool) {
  return fail_code(kUnsupported, "access-control lists are not used on this system");
}

}  // namespace tarnix::platform
