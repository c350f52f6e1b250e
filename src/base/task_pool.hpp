#pragma once
// A fixed set of worker threads for blocking work. A task's result or
// exception reaches the caller through the returned future; a throwing task
// never takes a worker down.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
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
  // a pool that is never used costs no thread. A worker that cannot start
  // is tried again with the next task.
  explicit TaskPool(std::size_t workers = default_workers());
  // Runs the tasks still queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `fn` to run on a worker. After shutdown() the task never runs and
  // its future holds a std::future_error (broken promise); while no worker
  // runs and none can start, it never runs and its future holds the
  // system's std::system_error at once.
  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return submit_at(Place::Last, std::forward<F>(fn));
  }

  // submit, ahead of the tasks already queued: for short work that others
  // wait for.
  template <class F>
  auto submit_first(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return submit_at(Place::First, std::forward<F>(fn));
  }

  // Stops taking tasks, runs those already queued and joins the workers.
  // Idempotent; called by the destructor. Not to be called from a task.
  void shutdown();

  std::size_t size() const { return size_; }

  // Whether the calling thread is one of this pool's workers: work that
  // spreads itself over the pool counts the caller as one of them.
  bool runs_here() const;

  // The number of hardware threads, at least 2.
  static std::size_t default_workers();

 private:
  enum class Place : bool { Last, First };

  template <class F>
  auto submit_at(Place place, F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::promise<R> promise;
    auto result = promise.get_future();
    enqueue(
        [promise = std::move(promise),
         fn = std::decay_t<F>(std::forward<F>(fn))](std::exception_ptr refused) mutable {
          if (refused) return promise.set_exception(std::move(refused));
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              promise.set_value();
            } else {
              promise.set_value(fn());
            }
          } catch (...) {
            promise.set_exception(std::current_exception());
          }
        },
        place);
    return result;
  }

  // A queued task: run when given no error, else given the reason it cannot run.
  using Job = std::move_only_function<void(std::exception_ptr)>;

  void enqueue(Job job, Place place);
  // Starts the workers not yet running; the system's error when none runs.
  std::exception_ptr start_workers();
  void work();

  std::mutex joining_;  // held through shutdown(), so a second caller waits for the join
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::size_t size_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace tarnix::base

namespace tarnix {
using base::TaskPool;
}  // namespace tarnix
