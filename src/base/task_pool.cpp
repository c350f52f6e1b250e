#include "base/task_pool.hpp"

#include <algorithm>
#include <system_error>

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

void TaskPool::enqueue(Job job, Place place) {
  std::unique_lock<std::mutex> held(mutex_);
  // Dropping the job unrun breaks its promise, which the caller's future reports.
  if (stopping_) return;
  // Queued with no worker, the task would wait for ever: it is refused.
  if (std::exception_ptr refused = start_workers()) {
    held.unlock();
    job(std::move(refused));
    return;
  }
  if (place == Place::First) {
    queue_.push_front(std::move(job));
  } else {
    queue_.push_back(std::move(job));
  }
  held.unlock();
  wake_.notify_one();
}

std::exception_ptr TaskPool::start_workers() {
  try {
    while (workers_.size() < size_) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers only make the tasks wait longer.
    if (workers_.empty()) return std::current_exception();
  }
  return nullptr;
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
    Job job;
    {
      std::unique_lock<std::mutex> held(mutex_);
      wake_.wait(held, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task stores its exception in its future; nothing escapes here.
    job(nullptr);
  }
}

}  // namespace tarnix::base
