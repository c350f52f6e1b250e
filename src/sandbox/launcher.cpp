/*
 * Turns the running program into a launcher that confines one command, or leaves it alone when
 * argv[1] is not the launcher word. Both entry points make that test and then share one path:
 * check the argument count, obtain a policy, run the command, and report a failure on standard
 * error. The policy travels in an environment variable, so the environment must be readable before
 * the launch begins.
 */
#include "sandbox/launcher.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/sandbox.hpp"

namespace tarnix::sandbox {
namespace {

// "S-1-5-21-" and four decimal 32-bit numbers.
bool is_project_sid(std::string_view text) {
  constexpr std::string_view kPrefix = "S-1-5-21-";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  for (int i = 0; i < 4; ++i) {
    std::uint32_t value = 0;
    // For an unsigned value from_chars takes neither a sign nor a space, and 4294967296 fails as
    // out of range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (i < 3) {
      if (!text.starts_with('-')) return false;
      text.remove_prefix(1);
    }
  }
  // A fifth number is refused here: "S-1-5-21-1-2-3-4-5" leaves "-5".
  return text.empty();
}

}  // namespace

bool is_sandbox_launch(int argc, char** argv) {
  return argc >= 2 && std::string_view(argv[1]) == "__sandbox";
}

void print_sandbox_error(std::string_view text) {
  std::string line = fmt::format("The sandbox could not start the command: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<int> launch_sandboxed(std::string_view sid, const std::vector<std::string>& command) {
  if (!platform::kSandboxPolicyInEnvironment) {
    // Only the SID is filled in, because on this platform the folders' own access-control lists
    // carry the rules.
    return platform::run_confined(platform::SandboxPolicy{std::string(sid), {}, {}, {}}, command);
  }
  if (!is_project_sid(sid)) return fail(fmt::format("the SID text is not valid: {}", sid));
  const auto encoded = platform::environment_variable(platform::kSandboxPolicyVariable);
  if (!encoded) return fail("no sandbox policy was given");
  const auto policy = TRY(platform::decode_sandbox_policy(*encoded));
  if (policy.sid != sid) return fail("the sandbox policy belongs to another project");
  // The variable can go only now, since the decoded copy is what the run uses.
  platform::remove_environment_variable(platform::kSandboxPolicyVariable);
  return platform::run_confined(policy, command);
}

int run_sandbox_launcher(int argc, char** argv) {
  // With argc 3 there is a SID but no command; this case returns 126 without a message.
  if (argc <= 3) return kLauncherFailure;
  auto code = launch_sandboxed(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (!code) {
    print_sandbox_error(code.error().message);
    return kLauncherFailure;
  }
  return *code;
}

void run_sandbox_mode(int argc, char** argv) {
  if (!is_sandbox_launch(argc, argv)) return;
  std::exit(run_sandbox_launcher(argc, argv));
}

void run_sandbox_mode_before_libraries(int argc, char** argv, char** envp) {
  if (!is_sandbox_launch(argc, argv)) return;
  // Must come before the launcher runs, which looks up the policy variable.
  platform::adopt_environment(envp);
  const int code = run_sandbox_launcher(argc, argv);
  // _Exit need not flush open streams, so buffered output is written out first.
  std::fflush(nullptr);
  // No library was initialised, so none is finalised either.
  std::_Exit(code);
}

}  // namespace tarnix::sandbox
