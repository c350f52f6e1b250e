#pragma once
// Threads that handlers leave running after their call is answered (the
// sign-in polls), one each with the token that stops it. Ended ones are
// joined when the next one starts; when this goes, the rest are stopped and
// joined.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cancel.hpp"

namespace tarnix::app {

class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  ~BackgroundThreads();

  // Runs `body` on a thread of its own; `cancel` is what stops it.
  void start(CancelToken cancel, std::function<void()> body);

 private:
  struct Task {
    CancelToken cancel;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mutex_;
  std::vector<Task> tasks_;
};

}  // namespace tarnix::app
