#include "platform/thread_stack.hpp"

#include <windows.h>

namespace tarnix::platform {

namespace {

DWORD WINAPI run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

bool run_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  // The size is the stack's reservation, as a thread's stack size is on
  // Linux; pages are committed as they are used.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, run_work, &work,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return true;
}

}  // namespace tarnix::platform
