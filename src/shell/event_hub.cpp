#include "shell/event_hub.hpp"

#include <algorithm>

namespace tarnix::shell {

EventHub::EventHub(std::function<void()> wake) : queue_(std::move(wake)) {}

void EventHub::emit(std::string_view name, app::JsonText payload) {
  queue_.emit(name, std::move(payload));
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
  for (const auto& e : events) {
    for (const auto& s : subscriptions_) {
      if (s.event != e.name) continue;
      if (any) batch += ',';
      any = true;
      batch += '[';
      batch += std::to_string(s.handler);
      batch += ',';
      batch += e.payload.text;
      batch += ']';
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
