#include "bin/tarnix/account.hpp"

#include <fmt/format.h>

#include "api/http_client.hpp"
#include "api/sign_in.hpp"
#include "api/site.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"
#include "session/api_key_store.hpp"
#include "session/settings.hpp"

namespace tarnix::cli {

Result<void> sign_in(const std::filesystem::path& data_dir, const Printer& out,
                     api::ApiClock* clock) {
  api::ApiClock& time = clock ? *clock : api::system_clock();
  const std::string site = api::site_url();
  auto start = api::start_sign_in(site, api::kCommandLineClientName);
  if (!start) return fail(start.error().message);
  if (auto shown =
          out(fmt::format("Open this address and approve code {}:\n{}\n",
                          strip_control_chars(start->user_code), strip_control_chars(start->url)));
      !shown) {
    return shown;
  }

  json::Writer body;
  body.begin_object().key("device_code").string(start->device_code).end_object();
  api::HttpRequest poll;
  poll.method = "POST";
  poll.url = site + "/api/v1/connect/poll";
  poll.headers = {"Accept: application/json", "Content-Type: application/json"};
  poll.body = body.take();
  poll.timeout = api::kRequestTimeout;

  const auto period =
      std::chrono::duration_cast<std::chrono::milliseconds>(api::poll_period(*start));
  const auto deadline = time.now() + api::poll_lifetime(*start);
  const CancelToken never;
  while (time.now() < deadline) {
    time.wait(period, never);
    api::HttpReply reply = api::new_api_http_client()->send(poll);
    // Not sent, or cut off: the network may come back before the deadline.
    if (reply.outcome != api::HttpOutcome::complete || reply.status == 429) continue;
    auto value = json::parse_value(reply.body);
    if (!value) continue;
    auto status = api::read_account(reply.status, *value);
    if (!status) return fail(status.error().message);
    switch (status->state) {
      case api::SignInState::pending:
        continue;
      case api::SignInState::denied:
        return fail(std::string(kRefusedText));
      case api::SignInState::expired:
        return fail(std::string(kExpiredText));
      case api::SignInState::approved:
        break;
    }
    if (auto stored = session::store_api_key(status->key); !stored) return stored;
    session::Settings settings = session::load_settings(data_dir);
    auto shown =
        out(fmt::format("Signed in as {} ({}).\n", strip_control_chars(status->account.name),
                        strip_control_chars(status->account.email)));
    // The key is stored by now: the account is saved beside it even when the
    // message could not be shown.
    settings.account = status->account;
    if (auto saved = session::write_settings_file(data_dir, settings); !saved) return saved;
    return shown;
  }
  return fail(std::string(kExpiredText));
}

Result<void> sign_out(const std::filesystem::path& data_dir) {
  if (auto deleted = session::delete_api_key(); !deleted) return deleted;
  session::Settings settings = session::load_settings(data_dir);
  settings.account.reset();
  return session::write_settings_file(data_dir, settings);
}

}  // namespace tarnix::cli
