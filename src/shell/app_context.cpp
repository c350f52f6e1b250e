#include "shell/app_context.hpp"

#include <pthread.h>

#include <memory>

namespace tarnix::shell {

AppContext build_app_context(const AssetTable& assets) {
  return AppContext{&app_config(), &assets, &permission_authority()};
}

namespace {

void* run_work(void* arg) {
  auto* work = static_cast<std::function<void()>*>(arg);
  (*work)();
  return nullptr;
}

}  // namespace

Result<void> run_on_large_stack(std::function<void()> work) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool made = pthread_attr_setstacksize(&attr, kStack) == 0 &&
              pthread_create(&thread, &attr, run_work, &work) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tarnix::shell
