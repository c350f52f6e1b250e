#include <string>
#include <vector>

#include "bin/tarnix/start.hpp"
#include "platform/environment.hpp"
#include "sandbox/launcher.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args = tarnix::platform::program_arguments(argc, argv);
  std::vector<char*> utf8_argv;
  for (auto& arg : args) utf8_argv.push_back(arg.data());
  utf8_argv.push_back(nullptr);
  // The sandbox launcher must run before anything starts a thread.
  tarnix::sandbox::run_sandbox_mode(argc, utf8_argv.data());
  return tarnix::cli::drive_cli_main(args);
}
