#pragma once
// A value behind a mutex that remembers a holder that failed. A guard that is
// destroyed while an exception unwinds through its holder marks the value
// poisoned: later lock() calls fail with kPoisonedLock, while plain reads can
// fall back quietly to a default.

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tarnix::base {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  // Exclusive access to the value while it lives. Movable, not copyable.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      // More exceptions in flight than when the guard was made: the holder is
      // failing while it has the value, which may be half changed.
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock. Fails with kPoisonedLock when an earlier holder failed.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return fail(std::string(kPoisonedLock));
    return Guard(this, std::move(held));
  }

  // A copy of the value, or `fallback` when the lock is poisoned.
  T read_or(T fallback) const {
    std::lock_guard<std::mutex> held(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return fallback;
    return value_;
  }

  // True once a holder has failed; it stays so.
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tarnix::base

namespace tarnix {
using base::Guarded;
using base::kPoisonedLock;
}  // namespace tarnix
