#pragma once
// The self-update as the page drives it: a check gives a newer version a
// number (rid), by which the page then asks for its download, its
// installation, or both; a later restart runs the installed program.
// Callable from any thread; the steps block, so they run off the window's.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/reply.hpp"
#include "base/error.hpp"
#include "shell/app_config.hpp"
#include "shell/event_hub.hpp"
#include "update/updater.hpp"

namespace tarnix::shell {

class UpdateService {
 public:
  // `config` and `hub` must outlive the service.
  UpdateService(const AppConfig& config, EventHub& hub) : config_(config), hub_(hub) {}

  // The update record the page gets: null, or the newer version with its rid.
  app::Outcome check();

  // Whether a step downloads the update, and whether it installs it.
  enum class Fetch : bool { No, Yes };
  enum class PutInPlace : bool { No, Yes };

  // Downloads (with progress to the page's channel `progress_handler`, when
  // it gives one) and checks the update `rid`, installs it, or both.
  app::Outcome step(std::optional<uint64_t> rid, std::optional<uint64_t> progress_handler,
                    Fetch fetch, PutInPlace put_in_place);

  // The program a restart runs: the installed one after an installation,
  // else the one that runs now.
  Result<update::Installed> restart_target();

 private:
  struct PendingUpdate {
    update::Update update;
    std::optional<update::VerifiedDownload> download;
  };

  // The updater for the program that runs now, made on first use.
  Result<update::Updater*> updater();

  const AppConfig& config_;
  EventHub& hub_;
  std::mutex mutex_;
  std::unique_ptr<update::Updater> updater_;
  std::map<uint64_t, PendingUpdate> updates_;
  uint64_t next_rid_ = 1;
  std::optional<update::Installed> installed_;
};

}  // namespace tarnix::shell
