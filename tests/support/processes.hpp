#pragma once
// Watching processes from tests through /proc.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cancel.hpp"

namespace tarnix::testing {

// True when no live process has this pid (a zombie waiting for a parent that
// does not reap counts as ended).
inline bool gone_now(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  auto close = stat.rfind(')');
  if (close == std::string::npos || stat.size() <= close + 2) return false;
  return stat[close + 2] == 'Z' || stat[close + 2] == 'X';  // a zombie, or dead and being collected
}

// A killed process that is not our child dies on its own time: wait for it,
// with a generous bound (10 s).
inline bool ended(pid_t pid) {
  CancelToken never;
  for (int i = 0; i < 1000 && !gone_now(pid); ++i) never.wait_for(std::chrono::milliseconds(10));
  return gone_now(pid);
}

// The numbers in a text, as pids (for commands that print `$$` and `$!`).
inline std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (long p; in >> p;) pids.push_back(static_cast<pid_t>(p));
  return pids;
}

}  // namespace tarnix::testing
