// fake_mcp_server MODE LABEL
//
// A line-delimited JSON-RPC MCP server for tests, on standard input and
// output. It writes its process id to "LABEL.pid" and every line it reads to
// "LABEL.log" in its working folder. MODE picks how it answers `initialize`
// and `tools/list` (see tests/mcp/fake_mcp_server.hpp); the tools it lists
// answer as their names say: `echo` its id and arguments, `reply` with its
// arguments as the members of the reply, `big` a text of `bytes` bytes,
// `slow` never, `pinged` after asking the client twice, `huge` and
// `huge_anonymous` with a line longer than any the client holds.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

long process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return static_cast<long>(::getpid());
#endif
}

// The next line of standard input with its line end, or nothing at its end.
std::optional<std::string> read_line() {
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') return line;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

void write_raw(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void send(const json& message) {
  write_raw(message.dump() + "\n");
}

void result(const json& request, const json& value) {
  send({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", value}});
}

json text(const std::string& t) {
  return {{"content", json::array({{{"type", "text"}, {"text", t}}})}};
}

class Server {
 public:
  Server(std::string mode, const std::string& label)
      : mode_(std::move(mode)), log_(label + ".log", std::ios::binary | std::ios::app) {}

  // Reads a line, logging it as it came; nothing at the end of input.
  std::optional<json> next() {
    auto line = read_line();
    if (!line) return std::nullopt;
    log_.write(line->data(), static_cast<std::streamsize>(line->size()));
    log_.flush();
    return json::parse(*line);
  }

  void answer(const json& msg) {
    if (!msg.contains("id")) return;
    const std::string method = msg.value("method", "");
    if (method == "initialize") {
      initialize(msg);
    } else if (method == "tools/list") {
      list(msg);
    } else if (method == "tools/call") {
      call(msg);
    }
  }

 private:
  void initialize(const json& msg) {
    if (mode_ == "init_error") {
      send({{"jsonrpc", "2.0"},
            {"id", msg["id"]},
            {"error", {{"code", -32600}, {"message", "no thanks"}}}});
    } else if (mode_ == "silent_init") {
    } else if (mode_ == "odd_init") {
      result(msg, {{"protocolVersion", "1999-01-01"}});
    } else {
      result(msg, {{"protocolVersion", "2025-06-18"},
                   {"capabilities", {{"tools", json::object()}}},
                   {"serverInfo", {{"name", "fake"}, {"version", "1"}}}});
    }
  }

  void list(const json& msg) {
    const json cursor = msg.value("params", json::object()).value("cursor", json());
    if (mode_ == "endless") {
      const std::string n = msg["id"].dump();
      result(msg, {{"tools", json::array({{{"name", "t" + n}}})}, {"nextCursor", "c" + n}});
    } else if (mode_ == "empty_cursor") {
      result(msg, {{"tools", json::array()}, {"nextCursor", cursor.is_null() ? json("") : json()}});
    } else if (mode_ == "list_error") {
      send({{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"error", {{"code", 1}}}});
    } else if (mode_ == "no_tools") {
      result(msg, {{"tools", {{"name", "not a list"}}}, {"nextCursor", 3}});
    } else if (mode_ == "twins") {
      result(msg,
             {{"tools", json::array({{{"name", "a.b"}}, {{"name", "a/b"}}, {{"name", "a.b"}}})}});
    } else if (cursor.is_null()) {
      result(msg,
             {{"tools",
               json::array(
                   {{{"name", "echo"},
                     {"description", "Echoes its arguments."},
                     {"inputSchema",
                      {{"type", "object"}, {"properties", {{"x", {{"type", "string"}}}}}}}},
                    {{"name", 5}},
                    "loose",
                    {{"description", "nameless"}},
                    {{"name", "reply"}, {"description", 7}, {"inputSchema", json::array({1})}}})},
              {"nextCursor", "page2"}});
    } else {
      result(msg, {{"tools", json::array({{{"name", "slow"}}, {{"name", "big"}}})}});
    }
  }

  void call(const json& msg) {
    const std::string name = msg["params"]["name"];
    const json& args = msg["params"]["arguments"];
    if (name == "echo") {
      result(msg, text(json{{"id", msg["id"]}, {"arguments", args}}.dump()));
    } else if (name == "reply") {
      json reply = {{"jsonrpc", "2.0"}, {"id", msg["id"]}};
      for (const auto& [key, value] : args.items()) reply[key] = value;
      send(reply);
    } else if (name == "big") {
      result(msg, text(std::string(args["bytes"].get<std::size_t>(), 'x')));
    } else if (name == "pinged") {
      // Asks the client first and replies with what it answered.
      send({{"jsonrpc", "2.0"}, {"id", "p1"}, {"method", "ping"}});
      send({{"jsonrpc", "2.0"},
            {"id", 7},
            {"method", "sampling/createMessage"},
            {"params", json::object()}});
      json answers = json::array();
      for (int i = 0; i < 2; ++i) {
        auto answer = next();
        if (!answer) return;
        answers.push_back(*answer);
      }
      result(msg, text(answers.dump()));
    } else if (name == "huge") {
      // Longer than any line the client holds, with the id at its end and
      // other ids inside it.
      write_raw(R"({"jsonrpc":"2.0","result":{"content":[{"id":99,"type":"text",)"
                R"("text":"\"}],\"id\":98,)" +
                std::string(std::size_t{9} << 20, 'x') + R"("}]},"id":)" + msg["id"].dump() +
                "}\n");
    } else if (name == "huge_anonymous") {
      write_raw(R"({"jsonrpc":"2.0","result":")" + std::string(std::size_t{9} << 20, 'x') +
                "\"}\n");
    }
  }

  std::string mode_;
  std::ofstream log_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_mcp_server MODE LABEL\n");
    return 2;
  }
#ifdef _WIN32
  // Lines end in "\n" alone, as the protocol has them.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
  const std::string label = argv[2];
  {
    std::ofstream pid(label + ".pid");
    pid << process_id();
  }
  Server server(argv[1], label);
  try {
    while (auto msg = server.next()) server.answer(*msg);
  } catch (const json::exception& e) {
    std::fprintf(stderr, "fake_mcp_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
