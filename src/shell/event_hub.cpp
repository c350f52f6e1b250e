/*
 * Collects named events in a queue and turns them into one JSON text when take_batch is called.
 * Ordinary events are matched by name against the subscriptions held at that moment, not when they
 * were emitted, so one without a listener by then is dropped. Payloads for a single handler share
 * the queue under a marked name and skip that match. mutex_ guards the subscriptions and the id
 * counter; the queue is used outside it.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

namespace tarnix::shell {

EventHub::EventHub(std::function<void()> wake) : queue_(std::move(wake)) {}

void EventHub::emit(std::string_view name, app::JsonText payload) {
  queue_.emit(name, std::move(payload));
}

namespace {
// Queued under this name, a payload goes to the handler named after it.
constexpr std::string_view kDirect = "\x01";
}  // namespace

void EventHub::send_to(uint64_t handler, app::JsonText payload) {
  queue_.emit(std::string(kDirect) + std::to_string(handler), std::move(payload));
}

uint64_t EventHub::listen(std::string event, uint64_t handler) {
  std::lock_guard<std::mutex> held(mutex_);
  uint64_t id = next_id_++;
  subscriptions_.push_back(Subscription{std::move(event), id, handler});
  return id;
}

void EventHub::unlisten(std::string_view event, uint64_t event_id) {
  std::lock_guard<std::mutex> held(mutex_);
  std::erase_if(subscriptions_,
                [&](const Subscription& s) { return s.id == event_id && s.event == event; });
}

void EventHub::clear_subscriptions() {
  std::lock_guard<std::mutex> held(mutex_);
  subscriptions_.clear();
}

std::optional<std::string> EventHub::take_batch() {
  std::vector<app::Event> events = queue_.take();
  if (events.empty()) return std::nullopt;
  std::lock_guard<std::mutex> held(mutex_);
  std::string batch = "[";
  bool any = false;
  auto add = [&](std::string_view handler, const app::JsonText& payload) {
    if (any) batch += ',';
    any = true;
    batch += '[';
    batch += handler;
    batch += ',';
    // The payload goes in unescaped, so it has to be valid JSON already.
    batch += payload.text;
    batch += ']';
  };
  for (const auto& e : events) {
    if (e.name.starts_with(kDirect)) {
      // What follows the marker is the handler number in digits: send_to(7, {"a":1}) comes out as
      // [7,{"a":1}].
      add(std::string_view(e.name).substr(kDirect.size()), e.payload);
      continue;
    }
    for (const auto& s : subscriptions_) {
      if (s.event == e.name) add(std::to_string(s.handler), e.payload);
    }
  }
  if (!any) return std::nullopt;
  batch += ']';
  return batch;
}

void EventHub::close() {
  queue_.close();
}

}  // namespace tarnix::shell
