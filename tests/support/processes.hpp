#pragma once
// Watching processes from tests: through /proc on Linux, through a handle
// of the process on Windows.

#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/cancel.hpp"

namespace tarnix::testing {

#ifdef _WIN32

// A process that is not our child ends on its own time: wait for it, with
// a generous bound (10 s). No process of that id counts as ended.
inline bool ended(pid_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool done = ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return done;
}

#else

// The whole content of a file under /proc, or "" when it cannot be read (a
// process that ends while its files are read makes reading fail, not end).
inline std::string read_proc_file(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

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

#endif

}  // namespace tarnix::testing
