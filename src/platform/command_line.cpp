/*
 * Builds Windows command-line text in two ways. Ordinary arguments go through quote_argument,
 * which escapes what needs it; batch files go through batch_command_line, which escapes nothing
 * and gives up on a part it cannot pass on.
 */
#include "platform/command_line.hpp"

#include "base/ascii.hpp"

namespace tarnix::platform {

std::string quote_argument(std::string_view arg) {
  // An empty argument still needs its quotes, or it would vanish from the line.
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
      // Backslashes before a quote are doubled and one more escapes the quote: `a\"b` has one, so
      // three are written.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled too, or the last would
  // escape it.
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

std::vector<std::string> taskkill_arguments(std::uint32_t pid) {
  return {"/PID", std::to_string(pid), "/T", "/F"};
}

bool is_batch_file(std::string_view program) {
  const std::size_t dot = program.rfind('.');
  // A dot before a separator belongs to a folder, as in `a.bat/tool`.
  if (dot == std::string_view::npos ||
      program.find_first_of("/\\", dot) != std::string_view::npos) {
    return false;
  }
  const std::string extension = base::ascii_lowered(program.substr(dot + 1));
  return extension == "cmd" || extension == "bat";
}

std::optional<std::string> batch_command_line(std::string_view program,
                                              const std::vector<std::string>& args) {
  // The length is given because the view would otherwise end at the NUL.
  static constexpr std::string_view kChanged("\"%\r\n\0", 5);
  std::string line = "\"";
  auto add = [&](std::string_view part) {
    if (part.find_first_of(kChanged) != std::string_view::npos) return false;
    if (line.size() > 1) line.push_back(' ');
    line += '"';
    line += part;
    line += '"';
    return true;
  };
  if (!add(program)) return std::nullopt;
  for (const auto& arg : args) {
    if (!add(arg)) return std::nullopt;
  }
  line.push_back('"');
  return line;
}

}  // namespace tarnix::platform
