/*
 * Keeps secrets in a map keyed by service and user, with one mutex guarding both the map and an
 * injected failure. Reading, writing and removing check that failure under the lock before they
 * touch the map, so a failed call changes nothing. Clearing the failure with an empty optional
 * makes the earlier entries reachable again.
 */
#pragma once
// An in-memory credential store for tests of the store's callers.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace tarnix::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  // When set, every operation fails with this error.
  void set_failure(std::optional<Error> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Still answers while a failure is set, so a test can check that a failed write stored nothing.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    auto it = entries_.find(key(service, user));
    // A missing entry is a success holding an empty optional, not an error.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write(std::string_view service, std::string_view user,
                     std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    // Replaces the secret already stored under the same pair.
    entries_[key(service, user)] = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    return entries_.erase(key(service, user)) > 0;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  // A pair, not a joined string, keeps ("a", "bc") and ("ab", "c") apart.
  static Key key(std::string_view service, std::string_view user) {
    return {std::string(service), std::string(user)};
  }

  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<Error> failure_;
};

}  // namespace tarnix::platform
