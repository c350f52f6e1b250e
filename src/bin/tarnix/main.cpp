#include <string>
#include <vector>

#include "bin/tarnix/start.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return tarnix::cli::drive_cli_main(args);
}
