/*
 * Emitters append under one mutex and a taker moves the whole batch out, so one wake covers a
 * burst.
 */
#include "app/events.hpp"

namespace tarnix::app {

EventQueue::EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void EventQueue::emit(std::string_view name, JsonText payload) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (closed_) return;
    was_empty = events_.empty();
    events_.push_back(Event{std::string(name), std::move(payload)});
  }
  queued_.notify_all();
  // Runs unlocked, since a callback that calls take() directly would lock the same non-recursive
  // mutex again.
  if (was_empty && wake_) wake_();
}

std::vector<Event> EventQueue::take() {
  std::lock_guard<std::mutex> held(mutex_);
  std::vector<Event> out(std::make_move_iterator(events_.begin()),
                         std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

std::vector<Event> EventQueue::wait_and_take(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> held(mutex_);
    queued_.wait_for(held, timeout, [&] { return !events_.empty() || closed_; });
  }
  // The lock is released before take() locks again, so another taker may get in first and leave
  // this batch empty.
  return take();
}

void EventQueue::close() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    closed_ = true;
    events_.clear();
  }
  // Threads in wait_and_take() see closed_ and return an empty batch without waiting out their
  // timeout.
  queued_.notify_all();
}

}  // namespace tarnix::app
