#pragma once
// The events of the native side on their way to the page: the page's
// subscriptions (event name -> the handler numbers it listens with) and the
// queue that any thread emits into. The window's thread takes the queued
// events as one batch and hands each to the handlers subscribed to it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.hpp"

namespace tarnix::shell {

class EventHub final : public app::EventSink {
 public:
  // `wake` runs on the emitting thread after an event went into an empty
  // queue; the shell uses it to schedule a delivery on its own thread.
  explicit EventHub(std::function<void()> wake = {});

  void emit(std::string_view name, app::JsonText payload) override;

  // Queues `payload` for the page's handler number `handler` alone (a
  // channel the page gave with a command).
  void send_to(uint64_t handler, app::JsonText payload);

  // Subscribes the page's handler number to the event; gives the
  // subscription's id.
  uint64_t listen(std::string event, uint64_t handler);
  // Ends a subscription; unknown ids are ignored.
  void unlisten(std::string_view event, uint64_t event_id);
  // Forgets every subscription (the page was replaced).
  void clear_subscriptions();

  // The queued events for their subscribers, as one JSON array of
  // [handler, payload] pairs in the order the events were emitted; none
  // when no queued event has a subscriber. The queue is left empty.
  std::optional<std::string> take_batch();

  // From now on emitting does nothing; for the end of the program, when
  // threads that were not waited for may still emit.
  void close();

 private:
  struct Subscription {
    std::string event;
    uint64_t id;
    uint64_t handler;
  };
  app::EventQueue queue_;
  std::mutex mutex_;
  std::vector<Subscription> subscriptions_;
  uint64_t next_id_ = 1;
};

}  // namespace tarnix::shell
