#pragma once
// What every fuzz target uses to stop on a broken property: a message on
// standard error and an abort, which the fuzzer records as a crash.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarnix::fuzz {

[[noreturn]] inline void die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) die(what, detail);
}

}  // namespace tarnix::fuzz
