#pragma once
// Events for the front end. Any thread emits into an EventSink; the shell's
// sink is an EventQueue, which keeps the events in the order they were
// emitted and hands them over in batches on the thread that delivers them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/reply.hpp"

namespace tarnix::app {

struct Event {
  std::string name;
  JsonText payload;

  bool operator==(const Event&) const = default;
};

// Where the native side sends events to every window. Callable from any
// thread; an event that cannot be delivered is dropped silently.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, JsonText payload) = 0;
};

class EventQueue final : public EventSink {
 public:
  // `wake` runs after an event went into an empty queue (on the emitting
  // thread, outside the queue's lock); the shell uses it to schedule a
  // delivery on its own thread, which then calls take().
  explicit EventQueue(std::function<void()> wake = {});

  void emit(std::string_view name, JsonText payload) override;

  // Every queued event, oldest first; the queue is left empty.
  std::vector<Event> take();

  // Waits until an event is queued or `timeout` has passed, then takes as take().
  std::vector<Event> wait_and_take(std::chrono::milliseconds timeout);

  // Drops what is queued; later events are dropped at once. For the end of
  // the program, when threads that were not waited for may still emit.
  void close();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Event> events_;
  bool closed_ = false;
};

}  // namespace tarnix::app
