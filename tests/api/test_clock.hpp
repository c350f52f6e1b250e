#pragma once
// A clock whose waits take no real time: each wait is recorded and moves
// the clock on by its length.

#include <chrono>
#include <vector>

#include "api/connection.hpp"

namespace tarnix::api {

class TestClock : public ApiClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  bool wait(std::chrono::milliseconds duration, const CancelToken& token) override {
    if (token.is_cancelled()) return true;
    waits.push_back(duration);
    now_ += duration;
    return false;
  }

  std::vector<std::chrono::milliseconds> waits;

 private:
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace tarnix::api
