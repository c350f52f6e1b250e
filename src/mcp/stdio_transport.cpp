#include "mcp/stdio_transport.hpp"

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "json/node.hpp"
#include "session/project_paths.hpp"

namespace tarnix::mcp {

namespace {

// The server's standard input together with the process, which ends with it.
class ChildInput final : public ServerInput {
 public:
  explicit ChildInput(platform::Child child) : child_(std::move(child)) {}

  // Input first, so the server sees the end of its input; then the Child's
  // own destructor ends the process if it still runs.
  ~ChildInput() override { child_.stdin_pipe().reset(); }

  Result<void> write_all(std::string_view bytes, Deadline deadline) override {
    platform::Fd& input = child_.stdin_pipe();
    // Closed after a write that ran out of time.
    if (!input) return fail(os_error(EPIPE));
    auto written = input.write_all_until(bytes, deadline);
    if (!written) return fail(std::move(written.error()));
    if (!*written) {
      input.reset();  // a partial line must not be followed by another message
      return fail(Error(std::string(kTimedOutCode), "The write to the MCP server timed out."));
    }
    return {};
  }

 private:
  platform::Child child_;
};

// One complete line of output (its line feed removed). False when reading
// must stop.
bool take_line(std::string_view line, PendingReplies& pending) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) return false;
  auto message = json::parse_value(line);
  if (message) route_reply(pending, *message);
  return true;
}

}  // namespace

void read_stdio_messages(platform::Fd output, std::shared_ptr<PendingReplies> pending) {
  std::string buffer(kStdioReadBufferBytes, '\0');
  std::string line;
  bool overlong = false;  // dropping the rest of a line that passed the bound
  bool reading = true;
  while (reading) {
    auto got = output.read_some(buffer);
    if (!got || *got == 0) {
      if (got && !overlong && !line.empty()) take_line(line, *pending);
      break;
    }
    std::string_view piece(buffer.data(), *got);
    while (reading && !piece.empty()) {
      const auto feed = piece.find('\n');
      const std::string_view part = piece.substr(0, feed);
      if (!overlong) {
        if (line.size() + part.size() > kMaxStdioLineBytes) {
          overlong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(part);
        }
      }
      if (feed == std::string_view::npos) break;
      piece.remove_prefix(feed + 1);
      if (!overlong) reading = take_line(line, *pending);
      overlong = false;
      line.clear();
    }
  }
  pending->close();
  output.reset();
}

Result<std::unique_ptr<StdioTransport>> start_stdio_server(
    const std::filesystem::path& project_folder, const session::ServerConfig& config) {
  std::filesystem::path program = session::find_on_path(config.command);
  if (program.is_relative() && config.command.find('/') != std::string::npos) {
    program = project_folder / program;
  }

  platform::SpawnOptions options;
  options.program = program.string();
  options.args = config.args;
  options.working_dir = project_folder;
  for (const auto& [name, value] : config.env) options.env_set.emplace_back(name, value);
  options.stdin_mode = platform::Stdio::pipe;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::null;
  options.kill_on_drop = true;

  auto child = platform::spawn(options);
  if (!child) {
    return fail(fmt::format("Could not start '{}': {}", config.command, child.error().message));
  }
  if (!child->stdin_pipe()) return fail("no stdin");
  if (!child->stdout_pipe()) return fail("no stdout");

  platform::Fd output = std::move(child->stdout_pipe());
  auto pending = std::make_shared<PendingReplies>();
  auto transport =
      std::make_unique<StdioTransport>(std::make_unique<ChildInput>(std::move(*child)), pending);
  try {
    std::thread(read_stdio_messages, std::move(output), std::move(pending)).detach();
  } catch (const std::exception& e) {
    return fail(fmt::format("Could not start '{}': {}", config.command, e.what()));
  }
  return transport;
}

}  // namespace tarnix::mcp
