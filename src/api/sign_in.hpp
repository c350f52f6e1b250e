#pragma once
// Device sign-in (start, then polling until the person approves in the
// browser), the model list and the usage summary.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "api/connection.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "json/node.hpp"
#include "session/account.hpp"
#include "session/settings_store.hpp"

namespace tarnix::api {

inline constexpr std::string_view kCommandLineClientName = "Tarnix command line";

// "Tarnix Desktop ({tag})".
std::string desktop_client_name(std::string_view device_tag);

struct ConnectStart {
  std::string device_code;  // secret: sent back with every poll, never shown
  std::string user_code;
  std::string url;
  std::optional<uint64_t> interval;    // seconds between polls
  std::optional<uint64_t> expires_in;  // seconds

  bool operator==(const ConnectStart&) const = default;
};

// An object (unknown keys skipped, a duplicate key refused) or the array of
// the values in field order with at least three elements.
Result<ConnectStart> read_connect_start(const json::Node& node);

// POST {site}/api/v1/connect/start with {"client": client_name}. Refuses a
// reply it cannot read and a sign-in address not on the same site as `site`
// (`connect` errors); the address is then not to be opened.
ApiResult<ConnectStart> start_sign_in(std::string_view site, std::string_view client_name);

enum class SignInState { pending, approved, denied, expired };

struct SignInStatus {
  SignInState state = SignInState::pending;
  std::string key;           // with approved only
  session::Account account;  // with approved only
};

// A poll reply with its HTTP status; `connect` "Unexpected answer from
// Tarnix (status {})." when the reply has no known `status`.
ApiResult<SignInStatus> read_account(uint16_t status, const nlohmann::json& reply);

// Seconds between polls: `interval` or 2, within 1..30.
std::chrono::seconds poll_period(const ConnectStart& start);
// How long polling goes on: `expires_in` up to 3600, else 600 seconds.
std::chrono::seconds poll_lifetime(const ConnectStart& start);

enum class SignInOutcome { approved, denied, expired, cancelled };

struct SignInResult {
  SignInOutcome outcome = SignInOutcome::cancelled;
  session::Account account;  // with approved only
};

struct PollOptions {
  ApiClock* clock = nullptr;  // system_clock() when null
  // The command-line program tests the deadline before each wait rather
  // than after it.
  bool deadline_before_wait = false;
  // Runs after the key is stored and before the account is saved into the
  // settings; its error ends polling with its text. The command-line
  // program reads the settings file afresh here, since polling can take
  // minutes in which the desktop program may change it.
  std::function<Result<void>(session::SettingsState&)> before_account_saved = nullptr;
};

// Polls POST {site}/api/v1/connect/poll, each time with a new client, until
// an outcome. Failures to send, 429 and bodies that are not JSON keep
// polling. Approved stores the key first and then saves the account in the
// settings; a failure of either ends with its text, and nothing of the
// sign-in is kept (the account is not saved when the key was not stored, and
// the earlier key, or none, is put back when the account was not saved). Any
// other error ends with its message. The
// `cancel` ends polling with `cancelled`.
Result<SignInResult> poll_sign_in(std::string_view site, const ConnectStart& start,
                                  session::SettingsState& settings, const CancelToken& cancel,
                                  const PollOptions& options = {});

// GET /v1/models: the reply's `data` array, empty when there is none.
ApiResult<nlohmann::json> fetch_models(const ApiConnection& connection);

// The days asked for: `days` or 30, within 1..90.
uint64_t usage_days(std::optional<int64_t> days);
// GET /v1/usage?days={usage_days(days)}: the reply as it is.
ApiResult<nlohmann::json> fetch_usage(const ApiConnection& connection, std::optional<int64_t> days);

struct ModelLimits {
  std::optional<uint64_t> context_length;
  std::optional<uint64_t> max_output_tokens;

  bool operator==(const ModelLimits&) const = default;
};

// The limits of the first model in `models` (a model list's `data`) whose
// `id` is `model_id`; a value that is not a non-negative integer is unknown.
ModelLimits find_model_limits(const nlohmann::json& models, std::string_view model_id);

}  // namespace tarnix::api
