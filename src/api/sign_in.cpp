/*
 * Signs the user in by device code and reads the model list and usage for a signed-in connection.
 * start_sign_in obtains the codes and an address to open; poll_sign_in then asks at a fixed period
 * until the answer is final, the deadline passes or the token fires. An approval is stored in two
 * steps, first the key and then the account, and a failure in the second step undoes the first.
 * The poll functions take their limits from the ConnectStart of the first request, held within
 * fixed bounds.
 */
#include "api/sign_in.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/site.hpp"
#include "json/fields.hpp"
#include "json/writer.hpp"
#include "session/api_key_store.hpp"

namespace tarnix::api {
namespace {

constexpr std::string_view kUnreadableStart = "Tarnix sent an answer the app cannot read.";
constexpr std::string_view kForeignSignInAddress =
    "Tarnix sent a sign-in address on another site, so it was not opened.";

// A value that is not an object, a missing key and a value of another type all give an empty
// string, so callers can pass any JSON without checking it first.
std::string string_or_empty(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Carries no Authorization header, because sign-in runs before there is a key. `path` is appended
// to `site` as it stands and so has to begin with a slash.
http::HttpRequest json_post(std::string_view site, std::string_view path, std::string body) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::string(site) + std::string(path);
  request.headers = {"Accept: application/json", "Content-Type: application/json"};
  request.body = std::move(body);
  request.timeout = kRequestTimeout;
  return request;
}

}  // namespace

std::string desktop_client_name(std::string_view device_tag) {
  return fmt::format("Tarnix Desktop ({})", device_tag);
}

Result<ConnectStart> read_connect_start(const json::Node& node) {
  // The record may also come as an array. Its last two fields are optional, hence 3 to 5 elements;
  // the length is checked here so that an array of 2 fails with this message and its position.
  if (node.kind == json::Kind::Array && (node.items.size() < 3 || node.items.size() > 5)) {
    return fail(json::error_at(
        fmt::format("invalid length {}, expected 3 to 5 elements", node.items.size()), node.pos));
  }
  ConnectStart start;
  TRY(json::read_record(node, "a map", json::required_field("device_code", start.device_code),
                        json::required_field("user_code", start.user_code),
                        json::required_field("url", start.url),
                        json::optional_field("interval", start.interval),
                        json::optional_field("expires_in", start.expires_in)));
  return start;
}

ApiResult<ConnectStart> start_sign_in(std::string_view site, std::string_view client_name) {
  json::Writer body;
  body.begin_object().field("client", client_name).end_object();
  http::HttpRequest request = json_post(site, "/api/v1/connect/start", body.take());

  http::HttpReply reply = http::new_api_http_client()->send(request);
  const std::string_view text = TRY(whole_reply_body(reply));
  auto node = json::parse(text);
  if (!node) return std::unexpected(connect_error(std::string(kUnreadableStart)));
  auto start = read_connect_start(*node);
  if (!start) return std::unexpected(connect_error(std::string(kUnreadableStart)));
  // Checked before the result is handed back, so a caller never receives an address on another
  // site to open.
  if (!is_same_site(start->url, site)) {
    return std::unexpected(connect_error(std::string(kForeignSignInAddress)));
  }
  return std::move(*start);
}

ApiResult<SignInStatus> read_account(uint16_t status, const nlohmann::json& reply) {
  // The order of these tests matters: `[]` on a const JSON object requires the key to exist, so
  // `contains` has to come first.
  const std::string word =
      reply.is_object() && reply.contains("status") && reply["status"].is_string()
          ? reply["status"].get<std::string>()
          : std::string();
  SignInStatus result;
  // The word alone decides the state; the HTTP status appears only in the message for an unknown
  // word.
  if (word == "pending") {
    result.state = SignInState::pending;
  } else if (word == "denied") {
    result.state = SignInState::denied;
  } else if (word == "expired") {
    result.state = SignInState::expired;
  } else if (word == "approved") {
    auto key = reply.find("key");
    // An approval without a usable key cannot sign anyone in, so it is treated as expired and the
    // user has to start again.
    if (key == reply.end() || !key->is_string()) {
      result.state = SignInState::expired;
      return result;
    }
    result.state = SignInState::approved;
    result.key = key->get<std::string>();
    auto user = reply.find("user");
    if (user != reply.end()) {
      result.account.name = string_or_empty(*user, "name");
      result.account.email = string_or_empty(*user, "email");
    }
    result.account.organization = string_or_empty(reply, "organization");
  } else {
    return std::unexpected(
        connect_error(fmt::format("Unexpected answer from Tarnix (status {}).", status)));
  }
  return result;
}

std::chrono::seconds poll_period(const ConnectStart& start) {
  uint64_t seconds = start.interval.value_or(2);
  // A missing interval gives 2 seconds, 0 is raised to 1 so that polling never spins, and 100 is
  // lowered to 30.
  return std::chrono::seconds(std::clamp<uint64_t>(seconds, 1, 30));
}

std::chrono::seconds poll_lifetime(const ConnectStart& start) {
  if (!start.expires_in) return std::chrono::seconds(600);
  // Only the upper end is bounded: 7200 becomes 3600, while 0 stays 0 and puts the deadline at the
  // present moment.
  return std::chrono::seconds(std::min<uint64_t>(*start.expires_in, 3600));
}

Result<SignInResult> poll_sign_in(std::string_view site, const ConnectStart& start,
                                  session::SettingsState& settings, const CancelToken& cancel,
                                  const PollOptions& options) {
  ApiClock& clock = options.clock ? *options.clock : system_clock();
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(poll_period(start));
  const auto deadline = clock.now() + poll_lifetime(start);
  json::Writer body;
  body.begin_object().key("device_code").string(start.device_code).end_object();
  // Built once, since the device code is the same for every poll.
  const http::HttpRequest request = json_post(site, "/api/v1/connect/poll", body.take());
  const SignInResult cancelled{SignInOutcome::cancelled, {}};
  const SignInResult expired{SignInOutcome::expired, {}};

  while (true) {
    // The option decides whether a last poll may fall on the deadline. With a period of 5 seconds,
    // a lifetime of 10 and instant replies, checking before the wait polls at 5 and 10 and expires
    // at 10; checking after it polls at 5 only and also expires at 10.
    if (options.deadline_before_wait && clock.now() >= deadline) return expired;
    if (clock.wait(period, cancel)) return cancelled;
    if (!options.deadline_before_wait && clock.now() >= deadline) return expired;

    // A new client each time, so no connection is reused between polls.
    http::HttpReply reply = http::new_api_http_client()->send(request, &cancel);
    if (reply.outcome == http::HttpOutcome::cancelled) return cancelled;
    if (reply.outcome != http::HttpOutcome::complete) continue;  // not sent, or body unreadable
    // Passing trouble, such as a lost request, a 429 or a body that is not JSON, leads to another
    // round. Each round begins with the wait, so failures do not speed up the polling, and the
    // deadline still ends it.
    if (reply.status == 429) continue;
    auto value = json::parse_value(reply.body);
    if (!value) continue;
    auto status = read_account(reply.status, *value);
    // JSON without a known status word ends the sign-in at once, unlike the failures above.
    if (!status) return fail(status.error().message);
    switch (status->state) {
      case SignInState::pending:
        continue;
      case SignInState::denied:
        return SignInResult{SignInOutcome::denied, {}};
      case SignInState::expired:
        return expired;
      case SignInState::approved:
        // Leaves only the switch; approval is the one state that goes on to the storing below.
        break;
    }
    // A sign-in cancelled while the approving reply was on its way ends
    // without an outcome, and nothing is stored.
    if (cancel.is_cancelled()) return cancelled;
    // The sign-in is kept whole or not at all: when the account cannot be
    // saved, the key stored before it goes back to what it was (a key that
    // cannot be read counts as none, as everywhere).
    const std::optional<std::string> previous_key = session::read_api_key();
    // The key goes first, so a failure here returns before the account is touched.
    if (auto stored = session::store_api_key(status->key); !stored) {
      return fail(stored.error().message);
    }
    // A lambda, so that a failure inside it, also one returned by TRY, comes back here and reaches
    // the key rollback instead of leaving poll_sign_in.
    auto saved = [&]() -> Result<void> {
      if (options.before_account_saved) TRY(options.before_account_saved(settings));
      // Taken after the hook has run, so undoing the account keeps whatever the hook changed in
      // it.
      const auto previous_account = session::current_settings(settings).account;
      if (auto written = session::save_account(settings, status->account); !written) {
        // Memory keeps a change whose write failed, to be written with the
        // next one; this one must go, or it would be written without its key.
        if (auto held = settings.settings.lock()) (*held)->account = previous_account;
        return fail(std::move(written.error()));
      }
      return {};
    }();
    if (!saved) {
      (void)(previous_key ? session::store_api_key(*previous_key) : session::delete_api_key());
      return fail(saved.error().message);
    }
    return SignInResult{SignInOutcome::approved, status->account};
  }
}

ApiResult<nlohmann::json> fetch_models(const ApiConnection& connection) {
  nlohmann::json reply = TRY(api_get_json(connection, "/models"));
  // A reply of another shape counts as an empty list; only a failed request is an error.
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end() && data->is_array()) return *data;
  }
  return nlohmann::json::array();
}

uint64_t usage_days(std::optional<int64_t> days) {
  // Clamped while still signed, so -5 becomes 1 instead of wrapping to a huge number; 365 becomes
  // 90, and no value means 30.
  return static_cast<uint64_t>(std::clamp<int64_t>(days.value_or(30), 1, 90));
}

ApiResult<nlohmann::json> fetch_usage(const ApiConnection& connection,
                                      std::optional<int64_t> days) {
  return api_get_json(connection, fmt::format("/usage?days={}", usage_days(days)));
}

ModelLimits find_model_limits(const nlohmann::json& models, std::string_view model_id) {
  ModelLimits limits;
  if (!models.is_array()) return limits;
  for (const auto& model : models) {
    if (!model.is_object()) continue;
    auto id = model.find("id");
    if (id == model.end() || !id->is_string() || id->get_ref<const std::string&>() != model_id) {
      continue;
    }
    auto read = [&](std::string_view key) -> std::optional<uint64_t> {
      auto v = model.find(key);
      // A negative number, a fraction or a string such as "8192" leaves the limit unset.
      if (v == model.end() || !v->is_number_unsigned()) return std::nullopt;
      return v->get<uint64_t>();
    };
    limits.context_length = read("context_length");
    limits.max_output_tokens = read("max_output_tokens");
    // The first entry with this id settles the answer, even when it holds neither limit; later
    // duplicates are not looked at.
    return limits;
  }
  return limits;
}

}  // namespace tarnix::api
