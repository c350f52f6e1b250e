#include "bin/tarnix/account.hpp"

#include <fmt/format.h>

#include "api/sign_in.hpp"
#include "api/site.hpp"
#include "platform/system_rules.hpp"
#include "session/api_key_store.hpp"
#include "session/settings.hpp"
#include "session/settings_store.hpp"

namespace tarnix::cli {

Result<session::Settings> read_settings_for_change(const std::filesystem::path& data_dir,
                                                   const Printer& err) {
  auto stored = TRY(session::read_settings_for_change(data_dir));
  if (stored.kept) {
    (void)err(fmt::format(
        "The settings file could not be read, so it was kept as {} and a new one is written.\n",
        strip_control_chars(platform::path_text(*stored.kept))));
  }
  return std::move(stored.settings);
}

Result<void> sign_in(const std::filesystem::path& data_dir, const Printer& out,
                     api::ApiClock* clock, CancelToken cancel, const Printer& err) {
  const std::string site = api::site_url();
  auto start = api::start_sign_in(site, api::kCommandLineClientName);
  if (!start) return fail(start.error().message);
  TRY(out(fmt::format("Open this address and approve code {}:\n{}\n",
                      strip_control_chars(start->user_code), strip_control_chars(start->url))));

  // The settings are read again when the approval comes, so that what the
  // desktop program changed meanwhile is kept.
  session::SettingsState settings(data_dir, session::Settings{});
  api::PollOptions options;
  options.clock = clock;
  options.deadline_before_wait = true;
  options.before_account_saved = [&](session::SettingsState& state) -> Result<void> {
    auto stored = TRY(read_settings_for_change(data_dir, err));
    if (auto held = state.settings.lock()) **held = std::move(stored);
    return {};
  };
  auto polled = api::poll_sign_in(site, *start, settings, cancel, options);
  if (!polled) return fail(polled.error().message);
  switch (polled->outcome) {
    case api::SignInOutcome::denied:
      return fail(std::string(kRefusedText));
    case api::SignInOutcome::expired:
      return fail(std::string(kExpiredText));
    case api::SignInOutcome::cancelled:
      return fail(std::string(kStoppedText));
    case api::SignInOutcome::approved:
      break;
  }
  return out(fmt::format("Signed in as {} ({}).\n", strip_control_chars(polled->account.name),
                         strip_control_chars(polled->account.email)));
}

Result<void> sign_out(const std::filesystem::path& data_dir, const Printer& err) {
  TRY(session::delete_api_key());
  session::Settings settings = TRY(read_settings_for_change(data_dir, err));
  settings.account.reset();
  return session::replace_settings_file(data_dir, settings);
}

}  // namespace tarnix::cli
