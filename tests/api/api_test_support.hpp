#pragma once
// Helpers of the api tests: a clock whose waits take no real time, and a
// readable form of ApiError in failure messages.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "api/connection.hpp"

namespace tarnix::api {

inline void PrintTo(const ApiError& e, std::ostream* os) {
  *os << "{retry_after " << (e.retry_after ? std::to_string(*e.retry_after) : "none") << ", "
      << e.code << ", \"" << e.message << "\", " << e.status << ", "
      << (e.retryable ? "retryable" : "final") << "}";
}

// Each wait is recorded and moves the clock on by its length.
class TestClock : public ApiClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  bool wait(std::chrono::milliseconds duration, const CancelToken& cancel) override {
    if (cancel.is_cancelled()) return true;
    waits.push_back(duration);
    now_ += duration;
    return false;
  }

  std::vector<std::chrono::milliseconds> waits;

 private:
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace tarnix::api
