/*
 * Carries an update from check to restart: check files what it finds under a new rid, step
 * downloads or installs the update with that rid, and restart_target names the program to run
 * next. The mutex guards the shared state but is not held while checking, downloading or
 * installing, so other calls can proceed meanwhile. Errors come back as refusals that carry their
 * message.
 */
#include "shell/updates.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

namespace tarnix::shell {

Result<update::Updater*> UpdateService::updater() {
  std::lock_guard<std::mutex> held(mutex_);
  // If the options cannot be had, TRY returns before the assignment and the next call tries again.
  // Once made, the updater is not replaced, so the returned pointer stays valid as long as the
  // service.
  if (!updater_) {
    const UpdaterConfig& c = config_.updater;
    updater_ = std::make_unique<update::Updater>(
        TRY(update::running_program_options(c.endpoints, c.pubkey, config_.version)));
  }
  return updater_.get();
}

app::Outcome UpdateService::check() {
  auto u = updater();
  if (!u) return refusal(u.error().message);
  auto found = (*u)->check();
  if (!found) return refusal(found.error().message);
  if (!*found) return app::Outcome{true, app::JsonText::null()};
  std::lock_guard<std::mutex> held(mutex_);
  // Each successful find gets a fresh number, even for the same version: two checks give 1 and 2,
  // and both stay known.
  uint64_t rid = next_rid_++;
  nlohmann::json record = {
      {"rid", rid},
      {"version", (*found)->version},
      {"currentVersion", (*found)->current_version},
      {"date", (*found)->date.empty() ? nlohmann::json(nullptr) : nlohmann::json((*found)->date)},
      {"body", (*found)->notes}};
  // Comes after the record is built, because it moves the update's fields away.
  updates_[rid] = PendingUpdate{std::move(**found), std::nullopt};
  return app::Outcome{true, app::JsonText::value(record)};
}

app::Outcome UpdateService::step(std::optional<uint64_t> rid,
                                 std::optional<uint64_t> progress_handler, Fetch fetch,
                                 PutInPlace put_in_place) {
  auto u = updater();
  if (!u) return refusal(u.error().message);
  std::optional<update::Update> pending;
  std::optional<update::VerifiedDownload> verified;
  {
    std::lock_guard<std::mutex> held(mutex_);
    auto it = rid ? updates_.find(*rid) : updates_.end();
    if (it == updates_.end()) return refusal("No such update is known; check again.");
    // Copied, since the map may change while the download runs without the lock.
    pending = it->second.update;
    // Takes the stored download out, so one download serves one install attempt; after a failure
    // it must be fetched again.
    if (fetch == Fetch::No) verified = std::exchange(it->second.download, std::nullopt);
  }
  if (fetch == Fetch::Yes) {
    auto send = [this, progress_handler](const std::string& payload) {
      if (progress_handler) hub_.send_to(*progress_handler, app::JsonText::raw(payload));
    };
    bool started = false;
    auto downloaded = (*u)->download(*pending, [&](const update::DownloadProgress& p) {
      // "Started" waits for the first report, which knows the total: chunks of 10 and 5 give
      // Started 15, Progress 10, Progress 5, Finished.
      if (!started) {
        started = true;
        nlohmann::json length = p.total ? nlohmann::json(*p.total) : nlohmann::json(nullptr);
        send(nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", length}}}}.dump());
      }
      send(nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", p.chunk}}}}.dump());
    });
    if (!downloaded) return refusal(downloaded.error().message);
    send(R"({"event":"Finished"})");
    verified = std::move(*downloaded);
  }
  if (!verified) return refusal("The update has not been downloaded yet.");
  if (put_in_place == PutInPlace::No) {
    std::lock_guard<std::mutex> held(mutex_);
    updates_[*rid].download = std::move(*verified);
    return app::Outcome{true, app::JsonText::null()};
  }
  auto installed = (*u)->install(std::move(*verified));
  if (!installed) return refusal(installed.error().message);
  std::lock_guard<std::mutex> held(mutex_);
  installed_ = *installed;
  updates_.erase(*rid);
  return app::Outcome{true, app::JsonText::null()};
}

Result<update::Installed> UpdateService::restart_target() {
  {
    // The inner block releases the mutex before updater() locks it again; std::mutex is not
    // recursive, so holding it would deadlock.
    std::lock_guard<std::mutex> held(mutex_);
    if (installed_) return *installed_;
  }
  auto* u = TRY(updater());
  const auto& o = u->options();
  return update::Installed{config_.version, o.install_dir / o.program_name};
}

}  // namespace tarnix::shell
