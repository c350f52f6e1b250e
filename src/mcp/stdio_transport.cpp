#include "mcp/stdio_transport.hpp"

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "json/node.hpp"
#include "mcp/messages.hpp"
#include "platform/os_error.hpp"
#include "platform/system_rules.hpp"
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
    auto written = TRY(input.write_all_until(bytes, deadline));
    if (!written) {
      input.reset();  // a partial line must not be followed by another message
      return fail_code(kTimedOut, "The write to the MCP server timed out.");
    }
    return {};
  }

 private:
  platform::Child child_;
};

// How long the reader waits to hand the server an answer to its request.
constexpr std::chrono::seconds kAnswerWriteLimit{10};

// Where the reader of one server's output sends what it must answer.
struct LineContext {
  PendingReplies& pending;
  const std::weak_ptr<ServerWriter>& writer;
};

void answer_server(const LineContext& context, const nlohmann::json& message) {
  auto answer = answer_to_server_request(message);
  if (!answer) return;
  // Nothing to answer with once the transport is dropped.
  if (auto writer = context.writer.lock()) {
    (void)send_mcp_message(*writer, *answer, Clock::now() + kAnswerWriteLimit);
  }
}

// One complete line of output (its line feed removed). False when reading
// must stop.
bool take_line(std::string_view line, const LineContext& context) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) return false;
  auto message = json::parse_value(line);
  if (!message) return true;
  if (message->is_object() && message->contains("method")) {
    answer_server(context, *message);
  } else {
    route_reply(context.pending, *message);
  }
  return true;
}

// Follows the top level of a JSON object as its bytes pass, keeping only the
// raw text of its `id` member and whether it has a `method`, so that a line
// too long to hold can still be matched to its request.
class TopLevelScan {
 public:
  void feed(std::string_view bytes) {
    for (char c : bytes) step(c);
  }

  bool has_method() const { return has_method_; }

  // The message's `id` when it was a plain value at the top level.
  std::optional<nlohmann::json> id() const {
    if (!id_complete_ || id_text_.size() > kMaxIdText) return std::nullopt;
    auto value = json::parse_value(id_text_);
    if (!value) return std::nullopt;
    return std::move(*value);
  }

 private:
  static constexpr std::size_t kMaxKeyText = 8;
  static constexpr std::size_t kMaxIdText = 40;
  enum class Expect { open, key, colon, value, comma };

  void step(char c) {
    if (broken_) return;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      if (depth_ == 1 && expect_ == Expect::key && in_string_) {
        if (key_.size() <= kMaxKeyText) key_.push_back(c);
      } else if (depth_ == 1 && expect_ == Expect::key) {
        expect_ = Expect::colon;  // the key's closing quote
      }
      capture(c);
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
    if (depth_ == 0) {
      if (expect_ != Expect::open || c != '{') broken_ = true;
      depth_ = 1;
      expect_ = Expect::key;
      return;
    }
    if (depth_ == 1) {
      switch (expect_) {
        case Expect::open:
          break;
        case Expect::key:
          if (c == '"') {
            in_string_ = true;
            key_.clear();
          } else if (c != '}') {
            broken_ = true;
          }
          return;
        case Expect::colon:
          if (c != ':') broken_ = true;
          expect_ = Expect::value;
          in_id_ = key_ == "id";
          if (key_ == "method") has_method_ = true;
          if (in_id_) id_text_.clear();
          id_complete_ = id_complete_ && !in_id_;
          return;
        case Expect::value:
        case Expect::comma:
          if (c == ',' || c == '}') {
            if (in_id_) id_complete_ = true;
            in_id_ = false;
            expect_ = Expect::key;
            return;
          }
          expect_ = Expect::comma;
          break;
      }
    }
    if (c == '"') in_string_ = true;
    if (c == '{' || c == '[') ++depth_;
    if ((c == '}' || c == ']') && depth_ > 1) --depth_;
    capture(c);
  }

  void capture(char c) {
    if (in_id_ && id_text_.size() <= kMaxIdText) id_text_.push_back(c);
  }

  int depth_ = 0;
  Expect expect_ = Expect::open;
  bool in_string_ = false;
  bool escaped_ = false;
  bool broken_ = false;
  bool in_id_ = false;
  bool id_complete_ = false;
  bool has_method_ = false;
  std::string key_;  // the current key, cut after kMaxKeyText + 1 characters
  std::string id_text_;
};

// A line that passed the bound: the request it answers fails at once. False
// when the line's id cannot be found, which ends the reading.
bool take_overlong_line(const TopLevelScan& scan, const LineContext& context) {
  auto id = scan.id();
  if (!id) return scan.has_method();  // a notification of the server is passed over
  nlohmann::json head{{"id", *id}, {"method", "?"}};
  if (scan.has_method()) {
    answer_server(context, head);
    return true;
  }
  head.erase("method");
  if (auto plain = plain_id(head)) {
    if (auto sender = context.pending.take(*plain))
      sender->send(failed_reply(*plain, kTooMuchText));
  }
  return true;
}

}  // namespace

void read_stdio_messages(platform::Fd output, std::shared_ptr<PendingReplies> pending,
                         std::weak_ptr<ServerWriter> writer) {
  const LineContext context{*pending, writer};
  std::string buffer(kStdioReadBufferBytes, '\0');
  std::string line;
  std::optional<TopLevelScan> overlong;  // following a line that passed the bound
  std::optional<std::string> end_reason;
  bool reading = true;
  while (reading) {
    auto got = output.read_some(buffer);
    if (!got || *got == 0) {
      if (got && overlong) {
        if (!take_overlong_line(*overlong, context)) end_reason = kTooMuchText;
      } else if (got && !line.empty()) {
        take_line(line, context);
      }
      break;
    }
    std::string_view piece(buffer.data(), *got);
    while (reading && !piece.empty()) {
      const auto feed = piece.find('\n');
      const std::string_view part = piece.substr(0, feed);
      if (overlong) {
        overlong->feed(part);
      } else if (line.size() + part.size() > kMaxStdioLineBytes) {
        overlong.emplace();
        overlong->feed(line);
        overlong->feed(part);
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(part);
      }
      if (feed == std::string_view::npos) break;
      piece.remove_prefix(feed + 1);
      if (overlong) {
        reading = take_overlong_line(*overlong, context);
        if (!reading) end_reason = kTooMuchText;
      } else {
        reading = take_line(line, context);
      }
      overlong.reset();
      line.clear();
    }
  }
  pending->close(std::move(end_reason));
  output.reset();
}

Result<std::unique_ptr<StdioTransport>> start_stdio_server(const std::filesystem::path& project,
                                                           const session::ServerConfig& config) {
  std::filesystem::path program = session::find_on_path(config.command);
  if (program.is_relative() && config.command.find('/') != std::string::npos) {
    program = project / program;
  }

  platform::SpawnOptions options;
  options.program = platform::path_text(program);
  options.args = config.args;
  options.working_dir = project;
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
    std::thread(read_stdio_messages, std::move(output), std::move(pending),
                std::weak_ptr<ServerWriter>(transport->writer))
        .detach();
  } catch (const std::exception& e) {
    return fail(fmt::format("Could not start '{}': {}", config.command, e.what()));
  }
  return transport;
}

}  // namespace tarnix::mcp
