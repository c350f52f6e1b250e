#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error
// carries the person-facing text and, where callers must tell errors apart,
// a short code.

#include <expected>
#include <string>
#include <utility>

namespace tarnix::base {

struct Error {
  std::string message;  // person-facing text, used as it stands
  std::string code;     // empty unless the caller must tell this error apart

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string c, std::string msg) : message(std::move(msg)), code(std::move(c)) {}

  bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return fail("Unknown session.");`
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail_code(std::string code, std::string message) {
  return std::unexpected<Error>(Error(std::move(code), std::move(message)));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace tarnix::base

namespace tarnix {
using base::Error;
using base::fail;
using base::fail_code;
using base::Result;
}  // namespace tarnix
