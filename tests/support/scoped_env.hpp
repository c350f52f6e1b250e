#pragma once
// Sets (or, with nullptr, removes) an environment variable for one test and
// puts the old value back afterwards.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace tarnix::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value)
      : name_(name), old_(platform::environment_variable(name)) {
    if (value) {
      platform::set_environment_variable(name, value);
    } else {
      platform::remove_environment_variable(name);
    }
  }
  // A path as its UTF-8 text.
  ScopedEnv(const char* name, const std::filesystem::path& value)
      : ScopedEnv(name, value.string().c_str()) {}
  ~ScopedEnv() {
    if (old_) {
      platform::set_environment_variable(name_, *old_);
    } else {
      platform::remove_environment_variable(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tarnix::testing
