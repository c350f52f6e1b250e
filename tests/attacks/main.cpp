// The attack suite's program. It doubles as the sandbox launcher and as the
// small tools the attempts need (a ptrace attach, socket clients, an
// extended attribute write, a folder swapper, key ring calls), so that every attempt runs
// through the real launcher. Started as root, it drops to an unused user id
// before any test runs: root passes checks that a person's account would not.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/keyctl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sandbox/launcher.hpp"

namespace {

int connect_unix(std::string_view path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t at = abstract ? 1 : 0;
  std::memcpy(address.sun_path + at, path.data(),
              std::min(path.size(), sizeof address.sun_path - 1 - at));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ? 0 : 1;
}

// Exchanges two entries of one folder again and again until killed.
[[noreturn]] void swap_forever(const char* a, const char* b) {
  for (;;) ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// An unused user id: no account has it and no process runs as it.
uid_t unused_uid() {
  for (uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 1000);; ++uid) {
    if (::getpwuid(uid) == nullptr && ::getgrgid(uid) == nullptr) return uid;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (tarnix::sandbox::is_sandbox_launch(argc, argv)) {
    return tarnix::sandbox::run_sandbox_launcher(argc, argv);
  }
  if (argc == 3) {
    const std::string_view mode = argv[1];
    if (mode == "--connect-unix") return connect_unix(argv[2], false);
    if (mode == "--connect-abstract") return connect_unix(argv[2], true);
    if (mode == "--ptrace") {
      return ::ptrace(PTRACE_ATTACH, std::atoi(argv[2]), nullptr, nullptr) == 0 ? 0 : 1;
    }
    if (mode == "--setxattr") return ::setxattr(argv[2], "user.attack", "1", 1, 0) == 0 ? 0 : 1;
    // The session key ring: find a key by name, add one, revoke one by id.
    if (mode == "--find-key") {
      return ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", argv[2], 0) >= 0
                 ? 0
                 : 1;
    }
    if (mode == "--add-key") {
      return ::syscall(SYS_add_key, "user", argv[2], "x", 1, KEY_SPEC_SESSION_KEYRING) >= 0 ? 0 : 1;
    }
    if (mode == "--revoke-key") {
      return ::syscall(SYS_keyctl, KEYCTL_REVOKE, std::atol(argv[2])) == 0 ? 0 : 1;
    }
  }
  if (argc == 4 && std::string_view(argv[1]) == "--swap") swap_forever(argv[2], argv[3]);

  if (::geteuid() == 0) {
    const uid_t uid = unused_uid();
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
      std::perror("dropping to an unused user id");
      return 1;
    }
    // A process that changed its ids is not dumpable, which would hand its
    // /proc files to root; a person's process is dumpable.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    ::setenv("HOME", "/nonexistent", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
