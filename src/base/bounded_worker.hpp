#pragma once
// A worker of its own for jobs that must run one after another, away from
// the caller, with a bound on how many may wait.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/cancel.hpp"

namespace tarnix::base {

// One thread that runs queued jobs in order, started with the first job.
// At most `cap` jobs wait; the token the jobs get is set when the worker
// stops, which drops the jobs still waiting.
class BoundedWorker {
 public:
  using Job = std::move_only_function<void(const CancelToken& stop)>;

  explicit BoundedWorker(std::size_t cap) : cap_(cap) {}
  ~BoundedWorker() { stop(); }
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // False when the job is dropped: the queue is full, the worker stopped, or
  // its thread cannot start.
  bool post(Job job) noexcept {
    try {
      std::lock_guard lock(mutex_);
      if (stopping_ || queue_.size() >= cap_) return false;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    } catch (...) {
      return false;
    }
  }

  // Sets the jobs' token, drops the waiting jobs and joins the thread.
  void stop() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    stop_.cancel();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        job(stop_);
      } catch (...) {
        // A job that fails takes nothing else down.
      }
    }
  }

  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  CancelToken stop_;
  std::thread thread_;
};

}  // namespace tarnix::base
