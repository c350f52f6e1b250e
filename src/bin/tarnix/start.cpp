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
      TRY(write_stdout(std::string(kHelpText) + "\n"));
      return 0;
    }
    if (first == "-V" || first == "--version") {
      TRY(write_stdout(kVersionLine));
      return 0;
    }
  }
  // The data folder is only looked up here: what writes into it creates it.
  auto data_dir = platform::data_dir_path();
  if (first == "login" || first == "logout") {
    const std::filesystem::path dir = TRY(std::move(data_dir));
    if (first == "logout") {
      TRY(sign_out(dir));
    } else {
      CancelToken cancel;
      CtrlCListener listener = listen_for_ctrl_c(cancel);
      TRY(sign_in(dir, write_stdout, nullptr, cancel));
    }
    return 0;
  }
  const CliOptions options = TRY(parse_cli_options(args));
  const std::filesystem::path dir = TRY(std::move(data_dir));
  auto cli = TRY(set_up_session(options, dir, make_terminal_sink()));
  return run_conversation(*cli, options);
}

int drive_cli_main(std::span<const std::string> argv) {
  auto done = run_cli(argv.empty() ? argv : argv.subspan(1));
  if (done) return *done;
  (void)write_stderr(strip_control_chars(done.error().message) + "\n");
  return 1;
}

}  // namespace tarnix::cli
