#pragma once
// The per-project cache of connected MCP servers: one first-come-first-served
// lock around a table from project text (as the caller passed it) to the set
// built for the project's server configuration.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mcp/connection_set.hpp"
#include "mcp/server_connection.hpp"

namespace tarnix::app {

struct McpCacheEntry {
  std::string signature;  // the servers map as compact text; "" when it could not be written
  std::shared_ptr<const mcp::McpConnectionSet> set;
};

class McpCache {
 public:
  // Holds the cache lock; callers get it in the order they asked for it.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    std::map<std::string, McpCacheEntry>& table() { return cache_.table_; }

   private:
    friend class McpCache;
    explicit Guard(McpCache& cache) : cache_(cache) {}
    McpCache& cache_;
  };

  // Waits behind every earlier caller; the lock may be held across a build.
  Guard lock();

  // The time limits of every server set-up the cache makes.
  mcp::McpLimits limits;

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::map<std::string, McpCacheEntry> table_;
};

}  // namespace tarnix::app
