#include "base/task_pool.hpp"

#include <algorithm>

namespace tarnix::base {

namespace {
thread_local const TaskPool* worker_of = nullptr;
}  // namespace

TaskPool::TaskPool(std::size_t workers) : size_(std::max<std::size_t>(workers, 1)) {}

TaskPool::~TaskPool() {
  shutdown();
}

std::size_t TaskPool::default_workers() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

void TaskPool::enqueue(std::move_only_function<void()> job, Place place) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Dropping the job unrun breaks its promise, which the caller's future reports.
    if (stopping_) return;
    if (!started_) {
      started_ = true;
      workers_.reserve(size_);
      for (std::size_t i = 0; i < size_; ++i) workers_.emplace_back([this] { work(); });
    }
    if (place == Place::First) {
      queue_.push_front(std::move(job));
    } else {
      queue_.push_back(std::move(job));
    }
  }
  wake_.notify_one();
}

void TaskPool::shutdown() {
  std::lock_guard<std::mutex> serial(joining_);
  std::vector<std::thread> joining;
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    joining.swap(workers_);
  }
  wake_.notify_all();
  for (auto& t : joining) t.join();
}

bool TaskPool::runs_here() const {
  return worker_of == this;
}

void TaskPool::work() {
  worker_of = this;
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock<std::mutex> held(mutex_);
      wake_.wait(held, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A packaged task stores its exception in the future; nothing escapes here.
    job();
  }
}

}  // namespace tarnix::base
