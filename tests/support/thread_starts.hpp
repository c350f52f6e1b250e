#pragma once
// Making every new thread of the test process fail to start for a while, as
// it fails when the system has no room for another thread (Linux only).

#include <pthread.h>

#include <cstddef>

namespace tarnix::testing {

// While it lives, a new thread asks for a stack larger than any address
// space, so its start fails with EAGAIN; threads already running go on.
class NoThreadStarts {
 public:
  NoThreadStarts() {
    ok_ = pthread_getattr_default_np(&saved_) == 0;
    if (!ok_) return;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ok_ = pthread_attr_setstacksize(&huge, std::size_t{1} << 50) == 0 &&
          pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~NoThreadStarts() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoThreadStarts(const NoThreadStarts&) = delete;
  NoThreadStarts& operator=(const NoThreadStarts&) = delete;

  // Whether the setting took.
  bool holds() const { return ok_; }

 private:
  pthread_attr_t saved_;
  bool ok_ = false;
};

}  // namespace tarnix::testing
