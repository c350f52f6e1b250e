#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error
// carries the person-facing text and, where callers must tell errors apart,
// a code. Codes are named constants (`ErrorCode`) declared in the raising
// module's header, so a code and a message can never change places.
//
//   return fail("Unknown session.");            // a new error
//   return fail_code(kTimedOut, "Too slow.");   // a new error callers can tell apart
//   auto text = TRY(read_text(path));           // pass an error on, else take the value
//   if (result.error().code == kTimedOut) ...   // tell it apart

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tarnix::base {

// The name of an error that callers tell apart. Declare each one once, as
// `inline constexpr base::ErrorCode kName{"name"};`, beside what raises it.
class ErrorCode {
 public:
  explicit constexpr ErrorCode(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

  friend constexpr bool operator==(ErrorCode, ErrorCode) = default;
  friend constexpr bool operator==(std::string_view code, ErrorCode c) { return code == c.name_; }

 private:
  std::string_view name_;
};

// The code of a stop asked for through a CancelToken, wherever it is raised.
inline constexpr ErrorCode kCancelled{"cancelled"};

class Error {
 public:
  std::string message;  // person-facing text, used as it stands
  std::string code;     // empty unless the caller must tell this error apart

  static Error from_text(std::string message) { return Error(std::move(message), {}); }
  static Error from_code(ErrorCode code, std::string message) {
    return Error(std::move(message), std::string(code.name()));
  }

  bool operator==(const Error&) const = default;

 private:
  Error(std::string msg, std::string c) : message(std::move(msg)), code(std::move(c)) {}
};

// std::expected that must be looked at: dropping one is a compile error.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  using Base::operator=;
  Expected() = default;
  // From the monadic operations (`and_then`, `transform`), which give the base.
  constexpr Expected(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
};

template <class T = void>
using Result = Expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error::from_text(std::move(message)));
}
inline std::unexpected<Error> fail_code(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error::from_code(code, std::move(message)));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace tarnix::base

// Evaluates an expected (a Result or any std::expected); on an error, returns
// that error from the enclosing function, else yields the value (nothing for
// void). The enclosing function returns an expected of the same error type.
// Uses a GNU statement expression, which GCC and clang both accept.
#define TRY(expression)                                              \
  __extension__({                                                    \
    auto&& tarnix_try_result_ = (expression);                        \
    if (!tarnix_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(tarnix_try_result_).error()); \
    *std::move(tarnix_try_result_);                                  \
  })

namespace tarnix {
using base::Error;
using base::ErrorCode;
using base::fail;
using base::fail_code;
using base::Result;
}  // namespace tarnix
