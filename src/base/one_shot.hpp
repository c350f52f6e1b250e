#pragma once
// A one-answer channel: `auto [tx, rx] = one_shot<T>();`. The receiver learns
// when the sender was dropped without answering; the sender learns when the
// receiver is gone.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/cancel.hpp"

namespace tarnix::base {

// Why a wait ended without a value.
enum class OneShotError {
  dropped,    // the sender went away without sending
  timeout,    // the time limit passed first
  cancelled,  // the cancel token was set first
};

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot();

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&& other) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(); }

  // Delivers the answer. False (and the value is discarded) when the receiver
  // is gone or an answer was already sent.
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock<std::mutex> held(state_->mutex);
    if (state_->receiver_gone || state_->sender_done) return false;
    state_->value.emplace(std::move(value));
    state_->sender_done = true;
    held.unlock();
    state_->changed.notify_all();
    return true;
  }

  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard<std::mutex> held(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  void finish() {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard<std::mutex> held(state->mutex);
      state->sender_done = true;
    }
    state->changed.notify_all();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  using Outcome = std::expected<T, OneShotError>;

  OneShotReceiver(OneShotReceiver&& other) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { finish(); }

  // Waits for the answer; `dropped` when the sender went away unanswered.
  // Not to be called on a moved-from receiver.
  // The answer is taken out: a later wait gives `dropped`.
  Outcome wait() {
    std::unique_lock<std::mutex> held(state_->mutex);
    state_->changed.wait(held, [&] { return state_->sender_done; });
    return take();
  }

  // As wait(), giving `timeout` when nothing came within `timeout`.
  Outcome wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> held(state_->mutex);
    if (!state_->changed.wait_for(held, detail::bounded_wait(timeout),
                                  [&] { return state_->sender_done; })) {
      return std::unexpected(OneShotError::timeout);
    }
    return take();
  }

  // As wait(), giving `cancelled` when `cancel` is set first.
  Outcome wait_until_or_cancel(const CancelToken& cancel) {
    std::unique_lock<std::mutex> held(state_->mutex);
    if (!state_->changed.wait(held, cancel.stop_token(), [&] { return state_->sender_done; })) {
      return std::unexpected(OneShotError::cancelled);
    }
    return take();
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  Outcome take() {  // with the mutex held and the sender done
    if (!state_->value) return std::unexpected(OneShotError::dropped);
    Outcome out(std::move(*state_->value));
    state_->value.reset();
    return out;
  }

  void finish() {
    auto state = std::move(state_);
    if (!state) return;
    std::lock_guard<std::mutex> held(state->mutex);
    state->receiver_gone = true;
    state->value.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
using OneShot = std::pair<OneShotSender<T>, OneShotReceiver<T>>;

// A connected sender and receiver.
template <class T>
OneShot<T> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace tarnix::base

namespace tarnix {
using base::one_shot;
using base::OneShot;
using base::OneShotError;
using base::OneShotReceiver;
using base::OneShotSender;
}  // namespace tarnix
