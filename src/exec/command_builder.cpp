/*
 * Turns a command line into a process description, which is plain data that a starter uses later.
 * The plain and the sandboxed PowerShell forms share one argument list, so both run the same
 * script. Arguments stay unquoted in the descriptions; the quoting functions only pass their work
 * on to the platform layer.
 */
#include "exec/command_builder.hpp"

#include "platform/command_line.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::exec {
namespace {

// Ends with a semicolon, so the command line begins as a statement of its own.
constexpr std::string_view kScriptPrefix =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ProgressPreference='SilentlyContinue'; ";
// The leading line feed keeps a command that ends in a "# note" comment from swallowing the check.
// `$?` has to be tested first, before another statement resets it. A failed last step with
// $LASTEXITCODE 3 exits with 3; with 0 or no value it exits with 1.
constexpr std::string_view kScriptSuffix =
    "\nif (-not $?) { if ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 } }";

std::vector<std::string> powershell_args(std::string_view command_line) {
  return {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", powershell_script(command_line)};
}

}  // namespace

std::string powershell_script(std::string_view command_line) {
  std::string script;
  script.reserve(kScriptPrefix.size() + command_line.size() + kScriptSuffix.size());
  script.append(kScriptPrefix).append(command_line).append(kScriptSuffix);
  return script;
}

ProcessDescription powershell_command(const std::filesystem::path& project,
                                      std::string_view command_line) {
  return {"powershell", powershell_args(command_line), project, {}, kCreateNoWindow};
}

ProcessDescription sandboxed_powershell_command(const std::filesystem::path& project,
                                                std::string_view command_line,
                                                const std::filesystem::path& program,
                                                std::string_view sid,
                                                const std::filesystem::path& temp_dir) {
  std::vector<std::string> args{"__sandbox", std::string(sid), "powershell"};
  // The launcher's three words come first, then the five PowerShell arguments, eight in all.
  for (auto& a : powershell_args(command_line)) args.push_back(std::move(a));
  return {platform::path_text(program),
          std::move(args),
          project,
          {{"TEMP", platform::path_text(temp_dir)}, {"TMP", platform::path_text(temp_dir)}},
          kCreateNoWindow};
}

std::string quote_argument(std::string_view arg) {
  return platform::quote_argument(arg);
}

std::string build_command_line(const std::vector<std::string>& args) {
  return platform::build_command_line(args);
}

ProcessDescription shell_command(const std::filesystem::path& project,
                                 std::string_view command_line) {
  if constexpr (platform::kPowerShellCommands) return powershell_command(project, command_line);
  // setsid at the start stands in for the hidden console window, so no
  // creation flags.
  return {"/bin/bash", {"--noprofile", "--norc", "-c", std::string(command_line)}, project, {}, 0};
}

}  // namespace tarnix::exec
