#pragma once
// Poisons a Guarded value the way a failing holder does: by throwing while
// holding its lock.

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/guarded.hpp"

namespace tarnix::testing {

template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.is_poisoned());
}

}  // namespace tarnix::testing
