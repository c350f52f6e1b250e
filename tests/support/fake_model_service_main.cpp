// fake_model_service --script FILE [--port N] [--log FILE]
//
// Serves the script (see fake_model_service.hpp) on 127.0.0.1, prints the
// port on the first line of standard output, and serves until SIGTERM or
// SIGINT, or until standard input closes when it is a pipe or a socket (so
// the service never outlives the test that started it).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_model_service.hpp"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "fake_model_service: %s\nusage: fake_model_service --script FILE [--port N] "
               "[--log FILE]\n",
               why.c_str());
  return 2;
}

bool watch_stdin() {
  struct stat st {};
  return fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> script_path;
  tarnix::testing::FakeModelService::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
    std::string value = argv[++i];
    if (arg == "--script") {
      script_path = value;
    } else if (arg == "--log") {
      options.log_file = value;
    } else if (arg == "--port") {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return usage("bad port " + value);
      }
      options.port = static_cast<uint16_t>(port);
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }
  if (!script_path) return usage("--script is required");

  // Block the stop signals before any thread starts, so only signalfd sees
  // them. A shell starting a background job ignores SIGINT in it; an ignored
  // signal never reaches signalfd, so restore the default first.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int sfd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (sfd < 0) return usage("signalfd failed");

  try {
    tarnix::testing::FakeModelService service(
        tarnix::testing::FakeModelService::read_script_file(*script_path), options);
    std::printf("%u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);

    pollfd fds[2] = {{sfd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    nfds_t count = watch_stdin() ? 2 : 1;
    for (;;) {
      if (poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if (count == 2 && fds[1].revents != 0) {
        char buf[4096];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_model_service: %s\n", e.what());
    return 2;
  }
  return 0;
}
