/*
 * Builds the token on a std::stop_source, which holds the flag and runs the callbacks; the mutex
 * and condition variable beside it serve only the timed waits.
 */
#include "base/cancel.hpp"

namespace tarnix::base {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::cancel() const {
  // Registered callbacks run inside request_stop, so they have finished before the waiters are
  // notified.
  if (!state_->source.request_stop()) return false;
  // Taking the mutex orders this wake-up after any waiter's check of the flag.
  { std::lock_guard<std::mutex> held(state_->mutex); }
  state_->changed.notify_all();
  return true;
}

bool CancelToken::is_cancelled() const {
  return state_->source.stop_requested();
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> held(state_->mutex);
  // The flag is tested before sleeping, so a token already set gives true even with a zero
  // timeout.
  return state_->changed.wait_for(held, detail::bounded_wait(timeout),
                                  [&] { return state_->source.stop_requested(); });
}

CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  return Registration(
      std::make_unique<Registration::Callback>(state_->source.get_token(), std::move(fn)));
}

std::stop_token CancelToken::stop_token() const {
  return state_->source.get_token();
}

}  // namespace tarnix::base
