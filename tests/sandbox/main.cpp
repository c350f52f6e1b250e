// The test program doubles as the sandbox launcher, so the tests can start
// confined commands through the real launcher mode.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "sandbox/launcher.hpp"

int main(int argc, char** argv) {
  if (tarnix::sandbox::is_sandbox_launch(argc, argv)) {
    return tarnix::sandbox::run_sandbox_launcher(argc, argv);
  }
  // A client for the socket tests: exit 0 when it can connect to argv[2].
  if (argc == 3 && std::string_view(argv[1]) == "--connect-unix") {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
