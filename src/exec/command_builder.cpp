#include "exec/command_builder.hpp"

namespace tarnix::exec {
namespace {

constexpr std::string_view kScriptPrefix =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ProgressPreference='SilentlyContinue'; ";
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
  for (auto& a : powershell_args(command_line)) args.push_back(std::move(a));
  return {program.string(),
          std::move(args),
          project,
          {{"TEMP", temp_dir.string()}, {"TMP", temp_dir.string()}},
          kCreateNoWindow};
}

std::string quote_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string build_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line.push_back(' ');
    line += quote_argument(a);
  }
  return line;
}

ProcessDescription shell_command(const std::filesystem::path& project,
                                 std::string_view command_line) {
  // setsid at the start stands in for the hidden console window, so no
  // creation flags.
  return {"/bin/bash", {"--noprofile", "--norc", "-c", std::string(command_line)}, project, {}, 0};
}

}  // namespace tarnix::exec
