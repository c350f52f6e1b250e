#pragma once
// An owned file descriptor: closed when it goes, with the reads and writes
// every user of descriptors needs.

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tarnix::platform {

// An owned file descriptor, closed on destruction. Movable.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();  // closes the descriptor, if any

  // Reads at most buffer.size() bytes; 0 means end of data. Retries when
  // interrupted.
  Result<std::size_t> read_some(std::span<char> buffer) const;

  // Writes every byte; retries when interrupted and after short writes. A
  // write that takes no byte, or to a pipe whose reader is gone ("Broken
  // pipe"), is an error; it never raises SIGPIPE.
  Result<void> write_all(std::string_view bytes) const;

  // Like write_all, but gives up when `deadline` passes before every byte is
  // taken: true when all were written, false on the deadline (some may have
  // been). The descriptor is non-blocking during the call only.
  Result<bool> write_all_until(std::string_view bytes,
                               std::chrono::steady_clock::time_point deadline) const;

  // Like write_all_until, but tells how many bytes were taken by the
  // deadline (all of them when it returns bytes.size()).
  Result<std::size_t> write_some_until(std::string_view bytes,
                                       std::chrono::steady_clock::time_point deadline) const;

 private:
  int fd_ = -1;
};

}  // namespace tarnix::platform
