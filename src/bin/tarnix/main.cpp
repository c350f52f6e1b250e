#include <string>
#include <vector>

#include "bin/tarnix/start.hpp"
#include "sandbox/launcher.hpp"

int main(int argc, char** argv) {
  // The sandbox launcher must run before anything starts a thread.
  tarnix::sandbox::run_sandbox_mode(argc, argv);
  const std::vector<std::string> args(argv, argv + argc);
  return tarnix::cli::drive_cli_main(args);
}
