#pragma once
// A line-delimited JSON-RPC MCP server for tests (the program
// tests/support/fake_mcp_server_main.cpp) and the configuration that starts
// it; and an HTTP one on 127.0.0.1. Each stdio server writes the lines it
// reads to "<label>.log" and its process id to "<label>.pid" in its working
// folder. Modes: "normal" lists echo, reply, slow and big (with odd entries
// between them, over two pages); "init_error", "silent_init" and "odd_init"
// answer `initialize` with an error, not at all, or with another protocol
// revision; "endless", "empty_cursor", "list_error", "no_tools" and "twins"
// list tools as their names say.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/node.hpp"
#include "mcp/messages.hpp"
#include "session/mcp_config.hpp"
#include "support/loopback_server.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::mcp::test {

// The server in `mode`; its files are written in the folder it is started
// in, the project folder of the connection. Its path is made whole here, as
// on Windows a path without a drive names one on the drive of the folder
// the server starts in.
inline session::ServerConfig fake_server(const std::string& mode, const std::string& label) {
  session::ServerConfig c;
  c.command = std::filesystem::absolute(TARNIX_FAKE_MCP_SERVER_PROGRAM).string();
  c.args = {mode, label};
  return c;
}

// The messages the server read, in order.
inline std::vector<nlohmann::json> server_log(const tarnix::testing::TempDir& dir,
                                              const std::string& label) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(dir.path() / (label + ".log"));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Whether the server process is gone, waiting up to 20 seconds for it to end.
inline bool server_ended(const tarnix::testing::TempDir& dir, const std::string& label) {
  std::ifstream in(dir.path() / (label + ".pid"));
  int pid = 0;
  if (!(in >> pid)) return false;
  return tarnix::testing::ended(static_cast<pid_t>(pid));
}

// An MCP server over HTTP on 127.0.0.1 with one listed tool, `web`, whose
// call answers "over http". A call of `pinged` first pings the client in its
// event stream and answers once the ping is answered; a call of any other
// tool is held until the server ends. `initialize` opens a session; a
// request with a session id the server does not know is answered 404, one
// without a session id (other than `initialize`) 400, and a DELETE ends a
// session.
class HttpMcpServer {
 public:
  HttpMcpServer() {
    server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      auto message = json::parse_value(req.body);
      if (!message || !message->is_object()) {
        res.status = 400;
        return;
      }
      if (!message->contains("method")) {  // an answer to the server's own request
        std::lock_guard lock(mutex_);
        answers_.push_back(*message);
        held_cv_.notify_all();
        res.status = 202;
        return;
      }
      const std::string method = (*message)["method"].get<std::string>();
      {
        std::unique_lock lock(mutex_);
        methods_.push_back(method);
        if (req.has_header("mcp-session-id") &&
            !sessions_.contains(req.get_header_value("mcp-session-id"))) {
          res.status = 404;
          return;
        }
        if (!req.has_header("mcp-session-id") && method != "initialize") {
          res.status = 400;  // outside any session
          return;
        }
        if (method == "initialize" && initialize_hold_ > std::chrono::milliseconds::zero()) {
          held_cv_.wait_for(lock, std::exchange(initialize_hold_, {}),
                            [this] { return stopping_; });
        }
        if (method == "initialize" && std::exchange(fail_initialize_, false)) {
          res.status = 500;
          return;
        }
        const bool held_call = method == "tools/call" && (*message)["params"]["name"] != "web" &&
                               (*message)["params"]["name"] != "pinged";
        if ((hold_notification_ && !message->contains("id")) || held_call) {
          held_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
        }
        if (method == "initialize") {
          const std::string session = "session-" + std::to_string(++opened_);
          sessions_.insert(session);
          res.set_header("mcp-session-id", session);
        }
      }
      if (!message->contains("id")) {
        res.status = 202;
        return;
      }
      const nlohmann::json id = (*message)["id"];
      if (method == "tools/call" && (*message)["params"]["name"] == "pinged") {
        res.set_chunked_content_provider("text/event-stream", [this, id](size_t,
                                                                         httplib::DataSink& sink) {
          const std::string ping = R"({"id":"p1","jsonrpc":"2.0","method":"ping"})";
          std::string events = "event: message\ndata: " + ping + "\n\n";
          sink.write(events.data(), events.size());
          bool answered;
          {
            std::unique_lock lock(mutex_);
            answered = held_cv_.wait_for(lock, std::chrono::seconds(20),
                                         [this] { return stopping_ || !answers_.empty(); });
          }
          events =
              "event: message\ndata: " + reply(id, answered ? "pinged back" : "no answer") + "\n\n";
          sink.write(events.data(), events.size());
          sink.done();
          return true;
        });
        return;
      }
      nlohmann::json result = nlohmann::json::object();
      if (method == "tools/list") {
        result = {{"tools", nlohmann::json::array({{{"name", "web"}}})}};
      } else if (method == "tools/call") {
        result = text_result("over http");
      }
      res.set_content(message_text({{"id", id}, {"jsonrpc", "2.0"}, {"result", result}}),
                      "application/json");
    });
    server_.Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string session = req.get_header_value("mcp-session-id");
      if (sessions_.erase(session) == 0) {
        res.status = 404;
        return;
      }
      deleted_.push_back(session);
    });
    port_ = tarnix::testing::serve_on_loopback(server_, thread_);
  }
  ~HttpMcpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    held_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  void hold_notification() {
    std::lock_guard lock(mutex_);
    hold_notification_ = true;
  }
  // The next `initialize` is answered after `hold`.
  void hold_next_initialize(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    initialize_hold_ = hold;
  }
  // The next `initialize` is answered 500.
  void fail_next_initialize() {
    std::lock_guard lock(mutex_);
    fail_initialize_ = true;
  }
  // As after a restart: every session id given out so far is unknown.
  void forget_sessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
  }
  std::vector<std::string> methods() {
    std::lock_guard lock(mutex_);
    return methods_;
  }
  std::vector<nlohmann::json> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // The sessions ended by a DELETE, in order.
  std::vector<std::string> deleted() {
    std::lock_guard lock(mutex_);
    return deleted_;
  }

 private:
  static nlohmann::json text_result(const std::string& text) {
    return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}};
  }
  static std::string reply(const nlohmann::json& id, const std::string& text) {
    return message_text({{"id", id}, {"jsonrpc", "2.0"}, {"result", text_result(text)}});
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable held_cv_;
  bool hold_notification_ = false;
  std::chrono::milliseconds initialize_hold_{};
  bool fail_initialize_ = false;
  bool stopping_ = false;
  int opened_ = 0;
  std::set<std::string> sessions_;
  std::vector<std::string> methods_;
  std::vector<nlohmann::json> answers_;
  std::vector<std::string> deleted_;
};

}  // namespace tarnix::mcp::test
