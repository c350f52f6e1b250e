/*
 * Keeps a cancel token, a done flag and a thread for each started body.
 */
#include "app/background_threads.hpp"

#include <utility>

namespace tarnix::app {

BackgroundThreads::~BackgroundThreads() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks = std::move(tasks_);
  }
  // Every task is told to stop before the first join, so they wind down side by side.
  for (Task& task : tasks) task.cancel.cancel();
  for (Task& task : tasks) task.thread.join();
}

void BackgroundThreads::start(CancelToken cancel, std::function<void()> body) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](Task& task) {
    if (!task.done->load()) return false;
    // Joins briefly under the lock: the flag is the thread's last step.
    task.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), done] {
    try {
      body();
    } catch (...) {  // nothing may escape a thread
    }
    done->store(true);
  });
  tasks_.push_back(Task{std::move(cancel), std::move(done), std::move(thread)});
}

}  // namespace tarnix::app
