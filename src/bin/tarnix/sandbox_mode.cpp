#include "bin/tarnix/sandbox_mode.hpp"

#include <cstdlib>

#include "bin/tarnix/console.hpp"

namespace tarnix::cli {

void run_sandbox_mode(std::span<const std::string> argv) {
  if (argv.size() < 2 || argv[1] != "__sandbox") return;
  constexpr int kLaunchFailed = 126;
  if (argv.size() <= 3) std::exit(kLaunchFailed);
  (void)write_stderr(
      "The sandbox could not start the command: the sandbox is not available in this build "
      "yet\n");
  std::exit(kLaunchFailed);
}

}  // namespace tarnix::cli
