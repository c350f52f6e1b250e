#pragma once
// `tarnix login` and `tarnix logout`: the device-code sign-in that stores the
// API key and the account, and the sign-out that forgets both. They use the
// same credential entry and settings.json as the desktop program.

#include <filesystem>

#include "api/connection.hpp"
#include "base/error.hpp"
#include "bin/tarnix/console.hpp"

namespace tarnix::cli {

inline constexpr std::string_view kRefusedText = "The request was refused.";
inline constexpr std::string_view kExpiredText = "The sign in expired. Try again.";

// Asks the service at site_url() for a device code, prints the address and
// code to approve through `out`, then polls until the person approves,
// refuses, or the code runs out. Approval stores the key, prints "Signed in
// as {name} ({email}).", and saves the account in the settings of
// `data_dir`, read afresh at that moment. Texts from the service are printed
// without control characters. Waits run on `clock` (the steady clock when
// null).
Result<void> sign_in(const std::filesystem::path& data_dir, const Printer& out,
                     api::ApiClock* clock = nullptr);

// Deletes the stored key (none stored counts as deleted) and removes the
// account from the settings, rewriting settings.json. Prints nothing.
Result<void> sign_out(const std::filesystem::path& data_dir);

}  // namespace tarnix::cli
