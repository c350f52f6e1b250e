#pragma once
// Reading processes from /proc without exceptions: a process can end at any
// moment, and reading its files then fails (ESRCH) rather than reaching EOF.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::platform::linux_proc {

struct ProcStat {
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

// The fields of /proc/PID/stat after the command name, or nothing when the
// process is gone or the file cannot be read.
inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view stat(buf, static_cast<size_t>(n));
  // "pid (comm) state ppid pgrp session ...": the name may hold ')' itself.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string rest(stat.substr(close + 1));
  ProcStat out;
  long ppid = 0, pgrp = 0, session = 0;
  if (std::sscanf(rest.c_str(), " %c %ld %ld %ld", &out.state, &ppid, &pgrp, &session) != 4) {
    return std::nullopt;
  }
  out.ppid = static_cast<pid_t>(ppid);
  out.pgrp = static_cast<pid_t>(pgrp);
  out.session = static_cast<pid_t>(session);
  return out;
}

// The ids of the processes that exist now.
inline std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    auto [last, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc() && last == name.data() + name.size()) pids.push_back(pid);
  }
  return pids;
}

}  // namespace tarnix::platform::linux_proc
