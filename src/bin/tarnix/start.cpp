#include "bin/tarnix/start.hpp"

#include "bin/tarnix/account.hpp"
#include "bin/tarnix/console.hpp"
#include "bin/tarnix/conversation.hpp"
#include "bin/tarnix/options.hpp"
#include "bin/tarnix/terminal.hpp"
#include "platform/data_dir.hpp"

namespace tarnix::cli {

Result<int> run_cli(std::span<const std::string> args) {
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (!args.empty()) {
    if (first == "-h" || first == "help" || first == "--help") {
      if (auto shown = write_stdout(std::string(kHelpText) + "\n"); !shown)
        return fail(shown.error());
      return 0;
    }
    if (first == "-V" || first == "--version") {
      if (auto shown = write_stdout(kVersionLine); !shown) return fail(shown.error());
      return 0;
    }
  }
  // The data folder is only looked up here: what writes into it creates it.
  auto data_dir = platform::data_dir_path();
  if (first == "login" || first == "logout") {
    if (!data_dir) return fail(data_dir.error());
    Result<void> done;
    if (first == "logout") {
      done = sign_out(*data_dir);
    } else {
      CancelToken stop;
      CtrlCListener listener = listen_for_ctrl_c(stop);
      done = sign_in(*data_dir, write_stdout, nullptr, stop);
    }
    if (!done) return fail(done.error());
    return 0;
  }
  auto options = parse_cli_options(args);
  if (!options) return fail(options.error());
  if (!data_dir) return fail(data_dir.error());
  auto cli = set_up_session(*options, *data_dir, make_terminal_sink());
  if (!cli) return fail(cli.error());
  return run_conversation(**cli, *options);
}

int drive_cli_main(std::span<const std::string> argv) {
  auto done = run_cli(argv.empty() ? argv : argv.subspan(1));
  if (done) return *done;
  (void)write_stderr(strip_control_chars(done.error().message) + "\n");
  return 1;
}

}  // namespace tarnix::cli
