/*
 * Runs real child processes to check the stdio transport: how a program is found and started, how
 * its output lines are read, and how either side's end is noticed. The fixture writes a small
 * Python server into a temporary project folder, picks its behaviour through the first argument
 * and wraps the transport in an McpConnection. Requests then travel through the pipes as one JSON
 * message a line. The connection owns the process, so leaving a test's scope also ends its server.
 */
#include "mcp/stdio_transport.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/messages.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::mcp {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// For requests that should finish much sooner. If one did wait this long, it would fail with the
// time-out text, which the tests tell apart from the texts they expect.
constexpr std::chrono::milliseconds kLongLimit = 60s;

// A line-delimited JSON-RPC server; what it does is chosen by its first
// argument.
constexpr const char* kServer = R"PY(
import json, os, sys, time

mode = sys.argv[1]
out = sys.stdout.buffer

def send(text):
    out.write(text)
    out.flush()

def reply(msg, result, end=b"\n"):
    send(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}).encode() + end)

with open("pid", "w") as f:
    f.write(str(os.getpid()))

if mode == "stall":
    time.sleep(60)
    sys.exit(0)

send(b"server starting\n\n")
seen = 0
for raw in sys.stdin.buffer:
    msg = json.loads(raw)
    if "method" not in msg:
        continue  # the client's answer to a ping
    seen += 1
    if mode == "echo":
        send(b'{"jsonrpc":"2.0","id":' + str(msg["id"]).encode() + b',"method":"ping"}\n')
        reply(msg, {"method": msg["method"], "params": msg["params"], "args": sys.argv[2:],
                    "cwd": os.getcwd(), "env": os.environ.get("MCP_TEST_VALUE"),
                    "path": os.environ.get("PATH") is not None}, b"\r\n")
    elif mode == "exit_after_two" and seen == 2:
        sys.exit(0)
    elif mode == "garbage":
        send(b"{partial\nnot json at all\n")
        if seen == 1:
            big = json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": "x" * (9 << 20)})
            send(big.encode() + b"\n")
        reply(msg, "small")
    elif mode == "bad_utf8":
        send(b"\xff\xfe\n")
        time.sleep(0.2)
        reply(msg, "too late")
        time.sleep(60)
)PY";

// Needs python3 on the PATH, since the server is a script.
class StdioServer : public ::testing::Test {
 protected:
  // The mode has to come straight after the script, because the server reads it as argv[1] and
  // reports what follows as its args.
  session::ServerConfig config(std::string mode, std::vector<std::string> more = {}) {
    session::ServerConfig c;
    c.command = "python3";
    c.args = {dir.write("server.py", kServer).string(), std::move(mode)};
    c.args.insert(c.args.end(), more.begin(), more.end());
    return c;
  }

  // The transport moves into the connection, so the caller's connection alone decides how long the
  // process lives.
  McpConnection start(const session::ServerConfig& c) {
    auto transport = start_stdio_server(dir.path(), c);
    EXPECT_TRUE(transport) << transport.error().message;
    return McpConnection(std::move(*transport));
  }

  // The server's pid, once it has written it.
  pid_t server_pid() {
    // Polls for up to about 20 seconds. The file may exist before its digits are written; the read
    // then fails and is tried again.
    for (int i = 0; i < 2000; ++i) {
      std::ifstream in(dir.path() / "pid");
      pid_t pid = 0;
      if (in >> pid) return pid;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the server never wrote its pid";
    // Callers must rule out 0 before using it as a pid, because kill() takes 0 to mean the
    // caller's own process group.
    return 0;
  }

  // The fixture outlives the test body, so the folder is still there while a connection local to
  // the test shuts its server down.
  tarnix::testing::TempDir dir;
};

TEST_F(StdioServer, StartsTheProgramInTheProjectWithArgsAndEnvAndReadsItsReplies) {
  // The space in the second argument shows that arguments are passed on whole and not split by a
  // shell.
  auto c = config("echo", {"one", "two words"});
  c.env = {{"MCP_TEST_VALUE", "set"}};
  McpConnection connection = start(c);

  // The banner, the blank line, the server's ping (answered) and the CR LF
  // ending are all passed over.
  auto first = mcp_request(connection, "initialize", Json::object(), kLongLimit);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["method"], "initialize");
  EXPECT_EQ((*first)["params"], Json::object());
  EXPECT_EQ((*first)["args"], Json::array({"one", "two words"}));
  // The server reports its resolved working directory, while the temporary path may lead through a
  // symbolic link.
  EXPECT_EQ(std::filesystem::path((*first)["cwd"].get<std::string>()),
            std::filesystem::canonical(dir.path()));
  EXPECT_EQ((*first)["env"], "set");
  EXPECT_EQ((*first)["path"], true);  // the inherited environment stays

  auto second = mcp_request(connection, "tools/list", Json{{"cursor", "c"}}, kLongLimit);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["params"], (Json{{"cursor", "c"}}));
}

// The failure must come from the start itself, before there is a transport to write to.
TEST_F(StdioServer, ACommandFoundNowhereCannotStart) {
  session::ServerConfig c;
  c.command = "no-such-mcp-server-anywhere";
  auto transport = start_stdio_server(dir.path(), c);
  ASSERT_FALSE(transport);
  EXPECT_EQ(
      transport.error().message,
      "Could not start 'no-such-mcp-server-anywhere': No such file or directory (os error 2)");
}

// The file exists under the project folder, so the start succeeds if the relative command is
// resolved there. The script exits at once, which does not matter: starting it is all that is
// checked.
TEST_F(StdioServer, ARelativePathWithAFolderIsTakenFromTheProject) {
  dir.write("bin/srv", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(dir.path() / "bin/srv", std::filesystem::perms::owner_all);
  session::ServerConfig c;
  c.command = "./bin/srv";
  EXPECT_TRUE(start_stdio_server(dir.path(), c));
}

TEST_F(StdioServer, ARelativePathEntryDoesNotFindAProgramInTheProject) {
  dir.write("bin/srv", "#!/bin/sh\ntouch ran\n");
  std::filesystem::permissions(dir.path() / "bin/srv", std::filesystem::perms::owner_all);
  // The relative entry would match bin/srv if it were looked up from the project folder. A bare
  // command name must not pick up a program that way, and the script would leave the file ran
  // behind if it did.
  tarnix::testing::ScopedEnv path("PATH", "bin:/usr/bin:/bin");
  session::ServerConfig c;
  c.command = "srv";
  auto transport = start_stdio_server(dir.path(), c);
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().message,
            "Could not start 'srv': No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
}

// The server ignores the first request and exits on the second, so neither is answered. The end of
// its output has to wake both waiting threads, not just the one whose request came last.
TEST_F(StdioServer, AServerThatExitsReleasesEveryWaiterAndLaterWritesFail) {
  McpConnection connection = start(config("exit_after_two"));
  auto call = [&] { return mcp_request(connection, "tools/call", Json::object(), kLongLimit); };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_FALSE(ra);
  ASSERT_FALSE(rb);
  EXPECT_EQ(ra.error().message, "The MCP server stopped.");
  EXPECT_EQ(rb.error().message, "The MCP server stopped.");

  // The server's input may still be open for a moment after its output has
  // ended, so the write itself may pass and the wait then sees the end.
  auto later = call();
  ASSERT_FALSE(later);
  EXPECT_THAT(later.error().message,
              ::testing::AnyOf("Broken pipe (os error 32)", std::string(kStoppedText)));
}

TEST_F(StdioServer, AWriteToAServerThatStopsReadingEndsAtTheLimitAndClosesItsInput) {
  McpConnection connection = start(config("stall"));
  // Four MiB is far more than a pipe holds, and the stalled server reads nothing, so the write
  // blocks partway through the line. The limit therefore has to cover the writing as well as the
  // wait for a reply.
  const Json big{{"text", std::string(4 << 20, 'x')}};
  auto stuck = mcp_request(connection, "tools/call", big, 300ms);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message, "The MCP server did not answer tools/call in time.");
  EXPECT_EQ(stuck.error().code, kTimedOut);

  // No message may follow the partial line.
  auto next = mcp_request(connection, "tools/list", Json::object(), kLongLimit);
  ASSERT_FALSE(next);
  // The closed input makes this fail at the write, well before the long limit. Had it stayed open,
  // the new message would have been glued to the unfinished one.
  EXPECT_EQ(next.error().message, "Broken pipe (os error 32)");
}

// The first answer holds two lines that are no JSON, then a result of 9 MiB, then a short one. The
// long line fails the request it belongs to by its id, and reading continues with the line after
// it.
TEST_F(StdioServer, GarbageIsDroppedAndAnOverlongReplyFailsItsRequestAtOnce) {
  McpConnection connection = start(config("garbage"));
  auto reply = mcp_request(connection, "tools/call", Json::object(), kLongLimit);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The MCP server sent too much.");
  // The short reply that follows under the same id finds nobody waiting;
  // the next request's garbage is dropped and its reply read.
  auto next = mcp_request(connection, "tools/list", Json::object(), kLongLimit);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, "small");
}

// The byte FF cannot occur in UTF-8. The server stays alive for a minute afterwards and even sends
// a valid reply, so the stopped text comes from the reader giving up and not from the process
// exiting.
TEST_F(StdioServer, ALineThatIsNotUtf8EndsTheReading) {
  McpConnection connection = start(config("bad_utf8"));
  auto reply = mcp_request(connection, "tools/call", Json::object(), kLongLimit);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The MCP server stopped.");
}

// In this mode the server sleeps without reading its input, so closing the pipe would not be
// enough to end it.
TEST_F(StdioServer, DroppingTheConnectionEndsTheServer) {
  pid_t pid = 0;
  {
    McpConnection connection = start(config("stall"));
    pid = server_pid();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and just asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // A process that had ended but was not yet waited for would still be found here. ESRCH thus
  // shows that the connection has both ended and reaped it by the time it is gone.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tarnix::mcp
