#pragma once
// A line-delimited JSON-RPC MCP server for tests, as a python3 script, and
// the configuration that starts it. Each server writes the lines it reads to
// "<label>.log" and its process id to "<label>.pid" in its working folder.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/mcp_config.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::mcp::test {

inline constexpr const char* kFakeServer = R"PY(
import json, os, sys, time

mode, label = sys.argv[1], sys.argv[2]
out = sys.stdout.buffer
with open(label + ".pid", "w") as f:
    f.write(str(os.getpid()))
log = open(label + ".log", "ab", buffering=0)

def send(obj):
    out.write(json.dumps(obj).encode() + b"\n")
    out.flush()

def result(msg, value):
    send({"jsonrpc": "2.0", "id": msg["id"], "result": value})

def text(t):
    return {"content": [{"type": "text", "text": t}]}

for raw in sys.stdin.buffer:
    log.write(raw)
    msg = json.loads(raw)
    method = msg.get("method")
    if "id" not in msg:
        continue
    if method == "initialize":
        if mode == "init_error":
            send({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32600, "message": "no thanks"}})
        elif mode == "silent_init":
            pass
        elif mode == "odd_init":
            result(msg, {"protocolVersion": "1999-01-01"})
        else:
            result(msg, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                         "serverInfo": {"name": "fake", "version": "1"}})
    elif method == "tools/list":
        cursor = msg["params"].get("cursor")
        if mode == "endless":
            n = msg["id"]
            result(msg, {"tools": [{"name": "t%d" % n}], "nextCursor": "c%d" % n})
        elif mode == "empty_cursor":
            result(msg, {"tools": [], "nextCursor": "" if cursor is None else None})
        elif mode == "list_error":
            send({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": 1}})
        elif mode == "no_tools":
            result(msg, {"tools": {"name": "not a list"}, "nextCursor": 3})
        elif mode == "twins":
            result(msg, {"tools": [{"name": "a.b"}, {"name": "a/b"}, {"name": "a.b"}]})
        elif cursor is None:
            result(msg, {"tools": [
                {"name": "echo", "description": "Echoes its arguments.",
                 "inputSchema": {"type": "object", "properties": {"x": {"type": "string"}}}},
                {"name": 5}, "loose", {"description": "nameless"},
                {"name": "reply", "description": 7, "inputSchema": [1]}],
                "nextCursor": "page2"})
        else:
            result(msg, {"tools": [{"name": "slow"}, {"name": "big"}]})
    elif method == "tools/call":
        name, args = msg["params"]["name"], msg["params"]["arguments"]
        if name == "echo":
            result(msg, text(json.dumps({"id": msg["id"], "arguments": args}, sort_keys=True)))
        elif name == "reply":
            send(dict({"jsonrpc": "2.0", "id": msg["id"]}, **args))
        elif name == "big":
            result(msg, text("x" * args["bytes"]))
        elif name == "slow":
            pass
)PY";

inline session::ServerConfig fake_server(const tarnix::testing::TempDir& dir,
                                         const std::string& mode, const std::string& label) {
  session::ServerConfig c;
  c.command = "python3";
  c.args = {dir.write("fake_server.py", kFakeServer).string(), mode, label};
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
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 2000; ++i) {
    std::ifstream stat(proc / "stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    // Gone, or a zombie waiting to be reaped.
    auto state = content.rfind(')');
    if (!stat || (state != std::string::npos && content.substr(state + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace tarnix::mcp::test
