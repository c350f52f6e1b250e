/*
 * Runs a callable on a new thread with the given stack size and blocks until it ends; false means
 * no thread was started and the work did not run.
 */
#include "platform/thread_stack.hpp"

#include <pthread.h>

namespace tarnix::platform {

namespace {

void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                    pthread_create(&thread, &attr, run_work, &work) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return false;
  // The thread uses this call's own `work` through a pointer, so returning before the join would
  // leave it dangling.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tarnix::platform
