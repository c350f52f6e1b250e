#include "git/runner.hpp"

#include <chrono>
#include <utility>

#include "base/cancel.hpp"
#include "base/utf8.hpp"
#include "exec/command_runner.hpp"
#include "exec/sandboxed_command.hpp"
#include "platform/process.hpp"

namespace tarnix::git {

namespace {
// git runs without a time limit; a century stands for "never".
constexpr std::chrono::hours kNoLimit(24 * 365 * 100);
}  // namespace

Arguments git_command_line(const Arguments& arguments) {
  Arguments line{"-c", "core.quotepath=false", "-c", "core.fsmonitor=false"};
  if (arguments.empty() || arguments.front() != "commit") {
    line.insert(line.end(), {"-c", "core.hooksPath=/dev/null"});
  }
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

std::string failure_text(std::string_view standard_error, std::string_view standard_output) {
  std::string text(trim(decode_lossy(standard_error)));
  if (text.empty()) text = trim(decode_lossy(standard_output));
  return text;
}

Result<std::string> run_git(const std::filesystem::path& folder, const Arguments& arguments,
                            const exec::SandboxSettings* sandbox) {
  platform::SpawnOptions options;
  options.program = "git";
  options.args = git_command_line(arguments);
  options.working_dir = folder;
  options.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  if (sandbox != nullptr) {
    platform::SpawnOptions confined = exec::start_options(
        exec::sandboxed_program(folder, options.program, std::move(options.args), *sandbox));
    confined.env_set.insert(confined.env_set.begin(), options.env_set.begin(),
                            options.env_set.end());
    options = std::move(confined);
  }
  // The null device and a session of its own: git (or ssh under it) finds no
  // terminal to ask on, so a question fails rather than waiting forever.
  options.stdin_mode = platform::Stdio::null;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;

  Result<platform::Completed> run =
      platform::run_to_completion(std::move(options), kNoLimit, CancelToken());
  if (!run) return fail("Git is not available: " + run.error().message);
  if (run->status.success()) return decode_lossy(run->out);
  return fail(failure_text(run->err, run->out));
}

}  // namespace tarnix::git
