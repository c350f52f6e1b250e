#pragma once
// A conversation in the terminal: the set-up of the session in its project
// folder, then one task given with -p, or a line loop of requests, each run
// as one agent turn and saved when it ends.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/connection.hpp"
#include "base/error.hpp"
#include "bin/tarnix/options.hpp"
#include "bin/tarnix/terminal.hpp"
#include "host/turn_setup.hpp"
#include "session/session_record.hpp"
#include "session/settings.hpp"

namespace tarnix::cli {

inline constexpr std::string_view kSignInFirst = "Sign in first: tarnix login";
inline constexpr std::string_view kDefaultModel = "tarnix:free";
inline constexpr std::string_view kUntrustedNotice =
    "This project's hooks and MCP servers are not approved yet, so they are off. Approve them in "
    "the app.\n";

// Everything one run of the program talks with, made before the first
// prompt and kept for all its turns.
struct CliSession {
  std::filesystem::path data_dir;
  std::filesystem::path sessions_dir;
  std::filesystem::path folder;  // canonical
  std::string project;           // the folder as text: how sessions and trust name it
  std::string model;
  session::Session session;
  std::shared_ptr<TerminalSink> sink;
  host::HostServices services;
  host::PreparedTurn turn;  // its context serves every turn of the run
};

// Sets the session up in the order the person sees it: settings, key,
// project folder, model, session (continued or new), extensions and trust
// (the untrusted notice and an extensions error go to `sink`'s error
// stream), sandbox, model limits, instructions. An error ends the run:
// kSignInFirst without a usable key, the project folder's text, the
// sandbox's text.
Result<std::unique_ptr<CliSession>> set_up_session(const CliOptions& options,
                                                   const std::filesystem::path& data_dir,
                                                   std::shared_ptr<TerminalSink> sink,
                                                   const TerminalIo& io = {});

// A request that starts with "/" and names one of `commands` (the name
// runs to the first space): the command's body with "$ARGUMENTS" replaced by
// the rest, or the body, two line ends and the rest. Anything else as it is.
std::string expand_slash_command(std::string_view request,
                                 std::span<const extensions::SlashCommand> commands);

// Runs the one task of -p, or the line loop until "/exit" or the end of
// input, saving the session after every turn. Gives the exit code: 1 for a
// one-shot run whose transcript ends with a notice other than
// "hook_output", else 0. A failed save is the error.
Result<int> run_conversation(CliSession& cli, const CliOptions& options, const TerminalIo& io = {});

}  // namespace tarnix::cli
