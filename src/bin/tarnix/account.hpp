#pragma once
// `tarnix login` and `tarnix logout`: the device-code sign-in that stores the
// API key and the account, and the sign-out that forgets both. They use the
// same credential entry and settings.json as the desktop program.

#include <filesystem>

#include "api/connection.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "bin/tarnix/console.hpp"
#include "session/settings.hpp"

namespace tarnix::cli {

inline constexpr std::string_view kRefusedText = "The request was refused.";
inline constexpr std::string_view kExpiredText = "The sign in expired. Try again.";
inline constexpr std::string_view kStoppedText = "The sign in was stopped.";

// Asks the service at site_url() for a device code, prints the address and
// code to approve through `out`, then polls (the sign-in module's polling)
// until the person approves, refuses, the code runs out or `cancel` is set.
// Approval stores the key, saves the account in the settings of `data_dir`,
// read afresh at that moment, and prints "Signed in as {name} ({email}).".
// Texts from the service are printed without control characters. Waits run
// on `clock` (the steady clock when null). Nothing is written into
// `data_dir` unless the sign-in is approved.
Result<void> sign_in(const std::filesystem::path& data_dir, const Printer& out,
                     api::ApiClock* clock = nullptr, CancelToken cancel = CancelToken(),
                     const Printer& err = write_stderr);

// Deletes the stored key (none stored counts as deleted) and removes the
// account from the settings, rewriting settings.json. Prints nothing but
// the notice of read_settings_for_change.
Result<void> sign_out(const std::filesystem::path& data_dir, const Printer& err = write_stderr);

// The stored settings, read once before a change writes them over: a file
// that does not read as settings is kept beside it
// (session::read_settings_for_change), and `err` is told where.
Result<session::Settings> read_settings_for_change(const std::filesystem::path& data_dir,
                                                   const Printer& err);

}  // namespace tarnix::cli
