#pragma once
// Stand-ins for the tests of the commands: an in-memory key store and a
// shell that records what it is asked to do.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_actions.hpp"
#include "platform/memory_credential_store.hpp"
#include "session/api_key_store.hpp"

namespace tarnix::app {

// Selects an in-memory credential store for the API key while it lives, and
// the system's store again afterwards.
struct MemoryKeyStore {
  MemoryKeyStore() { session::set_api_key_credential_store(store); }
  ~MemoryKeyStore() { session::set_api_key_credential_store(nullptr); }
  MemoryKeyStore(const MemoryKeyStore&) = delete;
  MemoryKeyStore& operator=(const MemoryKeyStore&) = delete;

  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
};

// Records the addresses it is asked to open and the focus requests.
class RecordingShell final : public ShellActions {
 public:
  Result<void> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    if (failure_) return fail(*failure_);
    return {};
  }
  void focus_main() override {
    std::lock_guard lock(mutex_);
    ++focused_;
    changed_.notify_all();
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  int focused() const {
    std::lock_guard lock(mutex_);
    return focused_;
  }
  // Waits until the window was focused at least `count` times; false after 20 s.
  bool wait_focused(int count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return focused_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
  int focused_ = 0;
};

}  // namespace tarnix::app
