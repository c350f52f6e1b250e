#include "bin/tarnix/start.hpp"

#include "bin/tarnix/account.hpp"
#include "bin/tarnix/console.hpp"
#include "bin/tarnix/options.hpp"
#include "platform/data_dir.hpp"

namespace tarnix::cli {

Result<void> run_cli(std::span<const std::string> args) {
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (!args.empty()) {
    if (first == "-h" || first == "help" || first == "--help") {
      return write_stdout(std::string(kHelpText) + "\n");
    }
    if (first == "-V" || first == "--version") return write_stdout(kVersionLine);
    if (first == "login" || first == "logout") {
      // The data folder is looked up (and made) only by what uses it.
      auto data_dir = platform::data_dir();
      if (!data_dir) return fail(data_dir.error());
      if (first == "logout") return sign_out(*data_dir);
      return sign_in(*data_dir, write_stdout);
    }
  }
  auto options = parse_cli_options(args);
  if (!options) return fail(options.error());
  return fail(std::string(kSessionUnavailable));
}

int drive_cli_main(std::span<const std::string> argv) {
  auto done = run_cli(argv.empty() ? argv : argv.subspan(1));
  if (done) return 0;
  (void)write_stderr(strip_control_chars(done.error().message) + "\n");
  return 1;
}

}  // namespace tarnix::cli
