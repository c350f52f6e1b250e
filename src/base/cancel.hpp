#pragma once
// A cancellation token: set once, tested at any time, waited on with a time
// limit, with callbacks. Copies share one state, so a copy handed to a worker
// sees the cancel made through any other copy.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tarnix::base {

namespace detail {
// A wait limit that the steady clock can add to its present time without
// overflow: negative limits become zero, and anything beyond a century (which
// callers use to mean "no limit") becomes a century.
inline std::chrono::milliseconds bounded_wait(std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);
  return std::clamp(limit, std::chrono::milliseconds::zero(), kLongest);
}
}  // namespace detail

class CancelToken {
 public:
  // Keeps a callback registered; unregisters it on destruction (waiting for it
  // to finish if it is running on another thread). Movable.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration() = default;

   private:
    friend class CancelToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit Registration(std::unique_ptr<Callback> cb) : callback_(std::move(cb)) {}
    std::unique_ptr<Callback> callback_;
  };

  // A fresh token that is not cancelled.
  CancelToken();

  // Sets the token and wakes every waiter; callbacks run on this thread. Only
  // the first call has an effect; it returns whether this call set it.
  bool cancel() const;

  bool is_cancelled() const;

  // Waits until the token is set or `timeout` has passed; true when set.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // Runs `fn` once when the token is set; at once (on this thread) when it
  // already is. The callback must not throw.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  // For std facilities that take a stop token (jthread, condition_variable_any).
  std::stop_token stop_token() const;

 private:
  struct State {
    std::stop_source source;
    std::mutex mutex;
    std::condition_variable changed;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarnix::base

namespace tarnix {
using base::CancelToken;
}  // namespace tarnix
