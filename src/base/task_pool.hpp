#pragma once
// A fixed set of worker threads for blocking work. A task's result or
// exception reaches the caller through the returned future; a throwing task
// never takes a worker down.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnix::base {

class TaskPool {
 public:
  // A pool of `workers` threads (at least one), started with its first task:
  // a pool that is never used costs no thread.
  explicit TaskPool(std::size_t workers = default_workers());
  // Runs the tasks still queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `fn` to run on a worker. After shutdown() the task never runs and
  // its future holds a std::future_error (broken promise).
  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    enqueue(std::move_only_function<void()>(std::move(task)));
    return result;
  }

  // Stops taking tasks, runs those already queued and joins the workers.
  // Idempotent; called by the destructor. Not to be called from a task.
  void shutdown();

  std::size_t size() const { return size_; }

  // The number of hardware threads, at least 2.
  static std::size_t default_workers();

 private:
  void enqueue(std::move_only_function<void()> job);
  void work();

  std::mutex joining_;  // held through shutdown(), so a second caller waits for the join
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  bool started_ = false;
  std::size_t size_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace tarnix::base

namespace tarnix {
using base::TaskPool;
}  // namespace tarnix
