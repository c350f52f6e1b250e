#pragma once
// Starts a test server on 127.0.0.1: bound to a free port, served from a
// thread of its own, and running (or 20 s passed) when the call returns.

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tarnix::testing {

// The port `server` listens on; `thread` serves it until server.stop().
inline int serve_on_loopback(httplib::Server& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server.is_running() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

}  // namespace tarnix::testing
