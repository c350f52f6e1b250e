#pragma once
// The desktop program's self-updater: it asks the update endpoint whether a
// newer version is offered, downloads the signed archive of the program's
// files with progress and cancellation, checks its signature against the
// configured public key, and swaps the unpacked files into the program's own
// folder by renames. Until the last rename nothing in that folder changes,
// so a failed, cut or tampered update leaves the installed program as it
// was. Every call blocks the calling thread; run them off the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "http/http_client.hpp"

namespace tarnix::update {

// The key under which the manifest lists this system's download.
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct UpdaterOptions {
  // The configured manifest addresses, tried in order. An address on the
  // built-in site follows TARNIX_SITE, as every other request does.
  std::vector<std::string> endpoints;
  // The configured public key: Base64 of the two-line key text.
  std::string pubkey;
  // The running program's version, "0.2.0".
  std::string current_version;
  // The folder holding the program's files, and the program inside it that
  // a restart runs again.
  std::filesystem::path install_dir;
  std::string program_name;
  http::HttpClientHandle http;  // a new client when null
};

// A newer version offered by the endpoint.
struct Update {
  std::string version;          // as the manifest writes it
  std::string current_version;  // the running program's
  std::string date;             // the manifest's publication date; empty when absent
  std::string notes;            // the release notes; empty when absent
  std::string url;              // the archive's address
  std::string signature;        // the signature text (decoded from the manifest's Base64)
};

struct DownloadProgress {
  uint64_t chunk = 0;             // bytes that arrived with this call
  uint64_t received = 0;          // bytes so far
  std::optional<uint64_t> total;  // the announced length, when the server gave one
};
using ProgressFn = std::function<void(const DownloadProgress&)>;

// A downloaded archive whose signature has been checked, waiting in a
// private folder inside the install folder. Dropping it removes the folder.
class VerifiedDownload {
 public:
  VerifiedDownload() = default;
  VerifiedDownload(VerifiedDownload&& other) noexcept;
  VerifiedDownload& operator=(VerifiedDownload&& other) noexcept;
  VerifiedDownload(const VerifiedDownload&) = delete;
  VerifiedDownload& operator=(const VerifiedDownload&) = delete;
  ~VerifiedDownload();

  const std::string& version() const { return version_; }
  uint64_t size() const { return size_; }

 private:
  friend class Updater;
  std::filesystem::path staging_;  // the private folder; empty once consumed
  std::filesystem::path archive_;
  std::string version_;
  uint64_t size_ = 0;
};

// What a finished installation asks of the caller: run `program` again.
struct Installed {
  std::string version;
  std::filesystem::path program;  // install_dir / program_name
};

class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The newer version the first reachable endpoint offers, or nothing when
  // it offers none (same or older version, or an empty reply). A malformed
  // manifest or version, a manifest without a signed download for this
  // system, and every transport failure are errors.
  Result<std::optional<Update>> check(const CancelToken* cancel = nullptr) const;

  // Downloads the update's archive and checks its signature. `progress` is
  // called on this thread as pieces arrive (it may be empty).
  Result<VerifiedDownload> download(const Update& update, const ProgressFn& progress,
                                    const CancelToken* cancel = nullptr) const;

  // Unpacks the verified archive beside the installed files, then puts each
  // of its entries in place by a rename. On failure the installed files are
  // as they were.
  Result<Installed> install(VerifiedDownload download) const;

  // download, then install.
  Result<Installed> download_and_install(const Update& update, const ProgressFn& progress,
                                         const CancelToken* cancel = nullptr) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

// Options for the program that is running now: its folder and file name as
// the operating system reports them, with the configured endpoints and key.
Result<UpdaterOptions> running_program_options(std::vector<std::string> endpoints,
                                               std::string pubkey, std::string current_version);

// Replaces the running process with the installed program, given `args`
// (argv[1] onward). Returns only on failure. The caller ends what must not
// outlive the old process image first (windows, terminals, bus names).
Error restart(const Installed& installed, const std::vector<std::string>& args);

// The same for a restart without an update: runs the running program's file
// again (after an install that is the new program).
Error restart_running_program(const std::vector<std::string>& args);

}  // namespace tarnix::update
