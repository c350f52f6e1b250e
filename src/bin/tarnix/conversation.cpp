#include "bin/tarnix/conversation.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/turn_loop.hpp"
#include "base/utf8.hpp"
#include "session/session_store.hpp"
#include "session/settings_store.hpp"

namespace tarnix::cli {
namespace fs = std::filesystem;

Result<std::unique_ptr<CliSession>> set_up_session(const CliOptions& options,
                                                   const fs::path& data_dir,
                                                   std::shared_ptr<TerminalSink> sink,
                                                   const TerminalIo& io) {
  session::Settings settings = session::load_settings(data_dir);
  auto connection = api::connect_api();
  if (!connection) return fail(std::string(kSignInFirst));

  const fs::path folder = TRY(host::open_project(options.cwd));

  auto cli = std::make_unique<CliSession>();
  cli->data_dir = data_dir;
  cli->sessions_dir = session::sessions_dir(data_dir);
  cli->folder = folder;
  cli->project = host::project_text(folder);
  cli->sink = std::move(sink);
  if (options.model) {
    cli->model = *options.model;
  } else if (!settings.model.empty()) {
    cli->model = settings.model;
  } else {
    cli->model = std::string(kDefaultModel);
  }

  std::optional<session::Session> continued;
  if (options.continue_last) continued = host::find_last_session(cli->sessions_dir, cli->project);
  if (continued) {
    cli->session = std::move(*continued);
  } else {
    cli->session = TRY(host::make_session(cli->project, cli->model));
  }

  cli->services.data_dir = data_dir;
  host::TurnRequest request;
  request.project = cli->project;
  request.folder = cli->folder;
  request.settings = std::move(settings);
  request.use_sandbox = !options.no_sandbox;
  request.on_sandbox_failure = host::SandboxFailure::stop;
  request.model = cli->model;
  auto client = std::make_shared<api::ApiConnection>(std::move(*connection));
  request.client = client;
  request.sink = cli->sink;
  request.permissions = std::make_shared<Guarded<perms::PermissionState>>(
      perms::PermissionState{options.mode.value_or(perms::Mode::Ask), {}});
  request.sessions_dir = cli->sessions_dir;
  cli->turn = host::prepare_turn(cli->services, std::move(request));
  // The project's notices come before anything that can end the run; the
  // set-up has loaded the project even when the sandbox stops it.
  const host::ProjectSetup& project = cli->turn.project;
  if (project.untrusted) (void)io.err(kUntrustedNotice);
  if (project.extensions.error) (void)io.err(strip_control_chars(*project.extensions.error) + "\n");
  if (cli->turn.sandbox_error) return fail(*cli->turn.sandbox_error);

  // Asked only once the set-up holds, so that a run the sandbox ends sends
  // no request.
  const api::ModelLimits limits = host::fetch_model_limits(*client, cli->model);
  cli->turn.context->context_length = limits.context_length;
  cli->turn.context->max_output_tokens = limits.max_output_tokens;
  return cli;
}

std::string expand_slash_command(std::string_view request,
                                 std::span<const extensions::SlashCommand> commands) {
  if (!request.starts_with('/')) return std::string(request);
  std::string_view rest = request.substr(1);
  const size_t space = rest.find(' ');
  const std::string_view name = rest.substr(0, space);
  const std::string_view arguments =
      space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  for (const extensions::SlashCommand& command : commands) {
    if (command.name != name) continue;
    constexpr std::string_view kMark = "$ARGUMENTS";
    if (command.body.find(kMark) == std::string::npos) {
      return fmt::format("{}\n\n{}", command.body, arguments);
    }
    std::string out;
    std::string_view body = command.body;
    for (size_t at; (at = body.find(kMark)) != std::string_view::npos;) {
      out.append(body.substr(0, at));
      out.append(arguments);
      body.remove_prefix(at + kMark.size());
    }
    out.append(body);
    return out;
  }
  return std::string(request);
}

namespace {

// One request from the prompt to the saved session.
Result<void> run_task(CliSession& cli, const std::string& request) {
  const std::string prompt = expand_slash_command(request, cli.turn.project.extensions.commands);
  CancelToken cancel;
  cli.sink->set_task_token(cancel);
  CtrlCListener listener = listen_for_ctrl_c(cancel);
  agent::run_agent_turn(*cli.turn.context, cli.session, request, prompt, {}, cancel);
  listener.abort();
  cli.sink->set_task_token(CancelToken());
  return session::save_session(cli.sessions_dir, cli.session);
}

// The servers and background commands of the run end with it.
void end_run(CliSession& cli) {
  cli.turn.context.reset();
  cli.turn.mcp.reset();
  if (cli.services.background) procs::stop_all_background_commands(*cli.services.background);
}

bool ends_on_notice(const session::Session& session) {
  if (session.transcript.empty()) return false;
  const auto* notice = std::get_if<session::item::Notice>(&session.transcript.back());
  return notice != nullptr && notice->code != "hook_output";
}

}  // namespace

Result<int> run_conversation(CliSession& cli, const CliOptions& options, const TerminalIo& io) {
  if (options.print) {
    auto done = run_task(cli, *options.print);
    end_run(cli);
    TRY(std::move(done));
    return ends_on_notice(cli.session) ? 1 : 0;
  }

  (void)io.out(fmt::format("Tarnix in {} ({}). /exit to leave, Ctrl+C stops a task.\n",
                           strip_control_chars(cli.project), strip_control_chars(cli.model)));
  for (;;) {
    (void)io.out("\n> ");
    std::optional<std::string> line = read_stdin_line(*io.input);
    if (!line) break;
    const std::string_view trimmed = base::trim(*line);
    if (trimmed == "/exit") break;
    if (trimmed.empty()) continue;
    if (auto done = run_task(cli, *line); !done) {
      end_run(cli);
      return fail(done.error());
    }
  }
  end_run(cli);
  return 0;
}

}  // namespace tarnix::cli
