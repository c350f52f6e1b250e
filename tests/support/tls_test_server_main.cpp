// tls_test_server FOLDER
//
// Starts the servers of tls_test_servers.hpp, writes their authorities'
// certificates to FOLDER/trusted.pem and FOLDER/other.pem, prints their
// ports, "TRUSTED OTHER", on the first line of its output, and serves until
// it is ended or its parent ends.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "support/tls_test_servers.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tls_test_server FOLDER\n");
    return 2;
  }
  // The servers never outlive the script that started them.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  try {
    const auto& servers = tarnix::testing::tls_test_servers();
    const std::filesystem::path folder = argv[1];
    std::ofstream(folder / "trusted.pem", std::ios::binary) << servers.trusted_authority;
    std::ofstream(folder / "other.pem", std::ios::binary) << servers.other_authority;
    std::printf("%u %u\n", static_cast<unsigned>(servers.trusted_port),
                static_cast<unsigned>(servers.other_port));
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tls_test_server: %s\n", e.what());
    return 2;
  }
  for (;;) pause();
}
