#include "app/sign_in_commands.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/sign_in.hpp"
#include "api/site.hpp"
#include "json/writer.hpp"
#include "session/account.hpp"
#include "session/api_key_store.hpp"
#include "session/settings_store.hpp"
#include "url/url.hpp"

namespace tarnix::app {

namespace {

constexpr std::string_view kUnreadableStart = "Tarnix sent an answer the app cannot read.";

JsonText status_payload(std::string_view status) {
  json::Writer w;
  w.begin_object().field("status", status).end_object();
  return JsonText::raw(w.take());
}

JsonText error_payload(std::string_view message) {
  json::Writer w;
  w.begin_object().field("message", message).field("status", "error").end_object();
  return JsonText::raw(w.take());
}

JsonText approved_payload(const session::Account& account) {
  json::Writer w;
  w.begin_object().key("account");
  session::write_account(w, account);
  w.field("status", "approved").end_object();
  return JsonText::raw(w.take());
}

// Waits for the person's answer and reports it with one `signin` event,
// then brings the window forward. A stopped poll ends silently.
void poll_until_outcome(App& app, EventSink& events, ShellActions& shell, api::ApiClock& clock,
                        const std::string& site, const api::ConnectStart& start,
                        const CancelToken& cancel) {
  JsonText payload;
  try {
    auto result = api::poll_sign_in(site, start, app.settings, cancel, {.clock = &clock});
    if (!result) {
      payload = error_payload(result.error().message);
    } else {
      switch (result->outcome) {
        case api::SignInOutcome::cancelled:
          return;
        case api::SignInOutcome::approved:
          payload = approved_payload(result->account);
          break;
        case api::SignInOutcome::denied:
          payload = status_payload("denied");
          break;
        case api::SignInOutcome::expired:
          payload = status_payload("expired");
          break;
      }
    }
  } catch (const std::exception& e) {
    payload = error_payload(e.what());
  }
  events.emit("signin", std::move(payload));
  shell.focus_main();
}

}  // namespace

namespace handlers {

Answer sign_in(CommandContext& c) {
  // The device tag is made once and reused by every later sign-in.
  std::string tag = current_settings(c.app).device;
  if (tag.empty()) {
    tag = session::new_device_tag();
    if (auto saved = session::save_device_tag(c.app.settings, tag); !saved) {
      return reject(saved.error().message);
    }
  }

  const std::string site = api::site_url();
  auto start = api::start_sign_in(site, api::desktop_client_name(tag));
  if (!start) return reject(start.error().message);
  // start_sign_in has checked that the address is on the service's site;
  // the browser gets the parsed form of exactly that address.
  auto address = url::parse(start->url);
  if (!address) return reject(kUnreadableStart);

  CancelToken stop;
  std::optional<CancelToken> earlier;
  {
    auto slot = c.app.sign_in_slot.lock();
    if (!slot) return reject(slot.error().message);
    earlier = std::exchange(**slot, stop);
  }
  if (earlier) earlier->cancel();

  HandlerServices& services = c.services;
  if (auto opened = services.shell->open_url(address->href()); !opened) {
    return reject(opened.error().message);
  }

  // The poll holds shares of what it uses: it may outlive the dispatcher's
  // own, until the last share of the services stops and joins it.
  services.sign_in_polls.start(
      stop, [app = c.app_share, events = c.events_share, shell = services.shell,
             clock = services.clock, site, start = *start,
             stop] { poll_until_outcome(*app, *events, *shell, *clock, site, start, stop); });
  return JsonText::value({{"code", start->user_code}, {"url", start->url}});
}

Answer sign_out(CommandContext& c) {
  std::vector<CancelToken> turns;
  {
    auto running = c.app.running_sessions.lock();
    if (!running) return reject(running.error().message);
    for (const auto& [id, turn] : **running) turns.push_back(turn.stop);
  }
  for (const CancelToken& turn : turns) turn.cancel();

  if (auto deleted = session::delete_api_key(); !deleted) return reject(deleted.error().message);
  {
    auto models = c.app.model_list.lock();
    if (!models) return reject(models.error().message);
    (*models)->clear();
  }
  // The device tag stays for the next sign-in.
  if (auto saved = session::remove_account(c.app.settings); !saved) {
    return reject(saved.error().message);
  }
  return JsonText::null();
}

}  // namespace handlers

}  // namespace tarnix::app
