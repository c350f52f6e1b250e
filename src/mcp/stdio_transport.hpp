#pragma once
// The stdio kind of MCP server: a local program started by the client and
// spoken to through its standard input and output, one JSON message per
// line. Its standard error goes to the null device.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "mcp/connection.hpp"
#include "mcp/pending.hpp"
#include "platform/process.hpp"
#include "session/mcp_config.hpp"

namespace tarnix::mcp {

// The server's output is read through a buffer of this size.
inline constexpr std::size_t kStdioReadBufferBytes = 8192;
// An output line longer than this (a carriage return before its line feed
// included) is not held: its top-level `id` is read as it passes, and the
// request it answers fails with kTooMuchText. When no id can be found the
// reading ends and every waiting request fails with that text.
inline constexpr std::size_t kMaxStdioLineBytes = std::size_t{8} << 20;

// Starts `config.command` (found with find_on_path; a relative path with a
// folder part is taken from `project`) with `config.args`, the
// environment plus `config.env`, in `project`, and starts its output
// reader. Fails with "Could not start '{command}': {system text}", "no stdin"
// or "no stdout". Dropping the transport closes the server's input, then
// ends the server (that process alone).
Result<std::unique_ptr<StdioTransport>> start_stdio_server(const std::filesystem::path& project,
                                                           const session::ServerConfig& config);

// Reads the server's output line by line (line feed, or carriage return and
// line feed; the last line needs neither) and hands each JSON reply to
// route_reply; other lines are dropped. A request of the server is answered
// through `writer` while the transport lives (answer_to_server_request). At
// the end of the output, on a read failure or on a line that is not UTF-8 it
// stops, closes `pending` (every waiter learns that no reply will come) and
// closes `output`. Blocks until then; start_stdio_server runs it on a thread
// of its own.
void read_stdio_messages(platform::Fd output, std::shared_ptr<PendingReplies> pending,
                         std::weak_ptr<ServerWriter> writer);

}  // namespace tarnix::mcp
