/*
 * Finds, downloads and installs updates of the program in its own folder. check() asks the
 * configured endpoints in order and turns a manifest into an Update; download() saves the archive
 * into a private folder inside the installation folder and verifies its signature; install()
 * unpacks it there and moves the top-level entries into place, undoing its steps on failure. A
 * VerifiedDownload carries the result between the last two and owns the private folder, which goes
 * when its owner is destroyed. That folder sits beside the program's files so that entries can be
 * renamed or swapped within one file system.
 */
#include "update/updater.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "api/site.hpp"
#include "platform/os_error.hpp"
#include "platform/program_image.hpp"
#include "platform/random.hpp"
#include "platform/system_rules.hpp"
#include "update/archive.hpp"
#include "update/signature.hpp"
#include "update/version.hpp"
#include "url/url.hpp"

namespace tarnix::update {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Private folders of an update in progress start with this; an archive may
// not hold a top-level entry of that name.
constexpr std::string_view kStagingPrefix = ".tarnix-update-";
constexpr auto kManifestTimeout = 30s;
constexpr size_t kMaxManifestBytes = size_t{1} << 20;
constexpr uint64_t kMaxDownloadBytes = uint64_t{512} << 20;
// Limits silence, not the whole download, so a slow connection that keeps delivering is not cut
// off by it.
constexpr auto kDownloadIdleTimeout = 60s;
// A private folder this old was left by an update that never finished.
constexpr auto kStaleStagingAge = std::chrono::hours(24);

// One installation at a time swaps files in a folder.
std::mutex install_mutex;

// Removes the private folders that interrupted updates left in `dir`.
void remove_stale_staging(const fs::path& dir) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!platform::path_text(it->path().filename()).starts_with(kStagingPrefix)) continue;
    // A separate error code, because ec is part of the loop's condition: one folder that cannot be
    // read or removed must not end the walk over the rest.
    std::error_code age_ec;
    auto written = fs::last_write_time(it->path(), age_ec);
    // The age limit protects a folder that another running copy of the program may still be using.
    if (age_ec || now - written < kStaleStagingAge) continue;
    fs::remove_all(it->path(), age_ec);
  }
}

// https anywhere, plain http only on this machine.
bool is_allowed_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http" || !parsed->host) return false;
  std::string host = parsed->host->serialize();
  return host == "localhost" || host == "127.0.0.1";
}

// An endpoint on the built-in site moves to the site TARNIX_SITE names.
std::string endpoint_address(const std::string& configured) {
  if (!api::is_same_site(configured, api::kDefaultSite)) return configured;
  auto parsed = url::parse(configured);
  std::string tail = parsed->path_string();
  // Path and query are carried over and the rest of the configured address is dropped: path
  // "/latest" with query "a=1" gives the tail "/latest?a=1".
  if (parsed->query) tail += "?" + *parsed->query;
  return api::site_url() + tail;
}

// Carries its own code, so callers can tell a cancel from a failure without comparing texts.
Error cancelled() {
  return Error::from_code(base::kCancelled, "The update was cancelled.");
}

Error transport_error(const http::HttpReply& reply, std::string_view what) {
  if (reply.timed_out)
    return Error::from_text(fmt::format("The update server took too long to answer {}.", what));
  return Error::from_text(
      fmt::format("Could not reach the update server for {}: {}", what, reply.error));
}

// A missing or null value gives an empty string, which callers take as absent; a value of another
// type is an error.
Result<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return fail(fmt::format("The update manifest's \"{}\" is not a text.", key));
  return it->get<std::string>();
}

// An empty optional means there is nothing newer, an error means the manifest is unusable. On
// success the Update holds the signature already decoded from Base64, as download() expects it.
Result<std::optional<Update>> read_manifest(std::string_view body, const Version& current,
                                            const std::string& current_text) {
  // Parsing without exceptions: broken JSON comes back as a discarded value.
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return fail("The update manifest cannot be read.");
  }
  auto version_text = manifest.find("version");
  if (version_text == manifest.end() || !version_text->is_string()) {
    return fail("The update manifest names no version.");
  }
  Update update;
  update.version = version_text->get<std::string>();
  auto offered = parse_version(update.version);
  if (!offered) {
    return fail(
        fmt::format("The update manifest names an invalid version: \"{}\".", update.version));
  }
  // An equal or older version is no update, so a manifest cannot offer a downgrade. This comes
  // before the platform lookup, so a manifest with nothing new does not fail for lacking a
  // download for this system.
  if (compare_versions(*offered, current) <= 0) return std::optional<Update>();

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(kPlatform) ||
      !(*platforms)[kPlatform].is_object()) {
    return fail("The update offers no download for this system.");
  }
  const auto& entry = (*platforms)[kPlatform];
  std::string url = TRY(optional_text(entry, "url"));
  const std::string signature = TRY(optional_text(entry, "signature"));
  if (url.empty()) return fail("The update offers no download for this system.");
  if (signature.empty()) return fail("The update is not signed.");
  auto signature_text = decode_base64(signature);
  if (!signature_text) return fail("The update's signature cannot be read.");
  // The parsed value is dropped: this only reports a malformed signature now, before anything is
  // downloaded. The signature itself is checked in verify_file.
  TRY(parse_signature(*signature_text));

  update.notes = TRY(optional_text(manifest, "notes"));
  update.date = TRY(optional_text(manifest, "pub_date"));
  update.current_version = current_text;
  update.url = std::move(url);
  update.signature = std::move(*signature_text);
  return std::optional<Update>(std::move(update));
}

// The whole value must be one number that fits: "1024" is taken, while "1024, 1024" or an
// overflowing number counts as unknown. The download then goes on without a total.
std::optional<uint64_t> content_length(const http::HttpReply& head) {
  auto value = head.header("content-length");
  if (!value) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

}  // namespace

// staging_ is exchanged rather than just moved, because a moved-from path may hold anything valid,
// and the other object's destructor would remove whatever folder it still named.
VerifiedDownload::VerifiedDownload(VerifiedDownload&& other) noexcept
    : staging_(std::exchange(other.staging_, {})),
      archive_(std::move(other.archive_)),
      version_(std::move(other.version_)),
      size_(other.size_) {}

VerifiedDownload& VerifiedDownload::operator=(VerifiedDownload&& other) noexcept {
  if (this != &other) {
    // Takes over this object's old folder and removes it at the end of the block, so assigning
    // over a download does not leave its files behind.
    VerifiedDownload dropped(std::move(*this));
    staging_ = std::exchange(other.staging_, {});
    archive_ = std::move(other.archive_);
    version_ = std::move(other.version_);
    size_ = other.size_;
  }
  return *this;
}

VerifiedDownload::~VerifiedDownload() {
  // An empty path marks an object that owns nothing, either never filled or moved from. Errors are
  // ignored, as a destructor has no one to report them to.
  if (staging_.empty()) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {
  if (!options_.http) options_.http = http::new_api_http_client();
}

// An endpoint that cannot be reached, is not allowed or answers with an error status leads on to
// the next, and the last such error is returned if none is left. A 204, or a manifest of any
// quality, settles the check.
Result<std::optional<Update>> Updater::check(const CancelToken* cancel) const {
  const Version current = TRY(parse_version(options_.current_version));
  if (options_.endpoints.empty()) return fail("No update address is configured.");
  Error last = Error::from_text({});
  for (const auto& endpoint : options_.endpoints) {
    std::string address = endpoint_address(endpoint);
    if (!is_allowed_address(address)) {
      last = Error::from_text(
          fmt::format("The update address \"{}\" is not a secure address.", address));
      continue;
    }
    http::HttpRequest request;
    request.url = address;
    request.headers = {"Accept: application/json"};
    request.timeout = kManifestTimeout;
    request.body_limit = kMaxManifestBytes;
    auto reply = options_.http->send(request, cancel);
    if (reply.outcome == http::HttpOutcome::cancelled) return fail(cancelled());
    if (reply.outcome == http::HttpOutcome::send_failed) {
      last = transport_error(reply, "the update check");
      continue;
    }
    if (reply.status == 204) return std::optional<Update>();
    // The status is looked at before the remaining outcomes, so an error page that was too long or
    // cut off still moves on to the next endpoint.
    if (!reply.success()) {
      last = Error::from_text(
          fmt::format("The update server answered the update check with status {}.", reply.status));
      continue;
    }
    // This request sets no callbacks of its own, so the stop comes from the body limit.
    if (reply.outcome == http::HttpOutcome::stopped_by_reader) {
      return fail("The update manifest is too large.");
    }
    if (reply.outcome != http::HttpOutcome::complete)
      return fail(transport_error(reply, "the update check"));
    return read_manifest(reply.body, current, options_.current_version);
  }
  return fail(last);
}

// Key, signature text and address are checked before anything is written. Every return after the
// private folder is recorded in `download` removes it again through the destructor, and an object
// is handed out only once verify_file has passed.
Result<VerifiedDownload> Updater::download(const Update& update, const ProgressFn& progress,
                                           const CancelToken* cancel) const {
  auto key_text = decode_base64(options_.pubkey);
  if (!key_text) return fail("The updater's public key is not valid.");
  const PublicKey key = TRY(parse_public_key(*key_text));
  if (update.signature.empty()) return fail("The update is not signed.");
  const Signature signature = TRY(parse_signature(update.signature));
  if (!is_allowed_address(update.url)) {
    return fail("The update's download address is not a secure address.");
  }

  remove_stale_staging(options_.install_dir);
  VerifiedDownload download;
  std::error_code ec;
  fs::path staging = options_.install_dir / (std::string(kStagingPrefix) + platform::uuid_v4_hex());
  fs::create_directory(staging, ec);
  if (ec) return fail("The program's folder cannot be written: " + error_code_text(ec));
  // Set only after the folder was created, so a failed creation leaves the destructor nothing to
  // remove.
  download.staging_ = staging;
  fs::permissions(staging, fs::perms::owner_all, ec);
  download.archive_ = staging / "update.tar";

  std::ofstream out(download.archive_, std::ios::binary | std::ios::trunc);
  if (!out) return fail("The update could not be saved: " + os_error_text(errno));
  uint64_t received = 0;
  std::optional<uint64_t> total;
  bool too_large = false;
  bool write_failed = false;
  http::HttpRequest request;
  request.url = update.url;
  request.idle_timeout = kDownloadIdleTimeout;
  request.on_head = [&](const http::HttpReply& head) {
    // An error reply is let through so that its status can be reported; its body lands in the
    // private file and is removed with it.
    if (!head.success()) return true;
    total = content_length(head);
    // A declared length over the limit ends the transfer before any of the body is saved.
    too_large = total && *total > kMaxDownloadBytes;
    return !too_large;
  };
  request.on_body = [&](std::string_view piece) {
    received += piece.size();
    // Counts what really arrives, since the length may be missing or wrong. Exactly 512 MiB
    // passes; the piece that goes beyond is not written.
    if (received > kMaxDownloadBytes) {
      too_large = true;
      return false;
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    if (progress) progress(DownloadProgress{piece.size(), received, total});
    return true;
  };
  auto reply = options_.http->send(request, cancel);
  // Closed before the checks: buffered bytes must be in the file when verify_file reads it, and a
  // failed last write shows up in out.fail().
  out.close();

  if (reply.outcome == http::HttpOutcome::cancelled) return fail(cancelled());
  // The callbacks stop the transfer by returning false, which the outcome alone does not explain,
  // so their flags are read before the general outcomes.
  if (too_large) return fail("The update is too large.");
  if (write_failed || out.fail())
    return fail("The update could not be saved: " + os_error_text(errno));
  if (reply.outcome == http::HttpOutcome::send_failed)
    return fail(transport_error(reply, "the download"));
  if (!reply.success()) {
    return fail(
        fmt::format("The update server answered the download with status {}.", reply.status));
  }
  if (reply.outcome == http::HttpOutcome::idle) return fail("The download of the update stalled.");
  // A known length must match exactly; without one, the client's outcome decides whether the body
  // was complete.
  if (reply.outcome != http::HttpOutcome::complete || (total && received != *total)) {
    return fail("The download of the update was cut off.");
  }
  // Reads the saved file back from disk, so what is verified is the very archive that install()
  // unpacks.
  TRY(verify_file(key, signature, download.archive_));
  download.version_ = update.version;
  download.size_ = received;
  return download;
}

// Takes the download by value, so the private folder goes on every way out, after any undoing is
// finished. Nothing in the program's folder is touched until the archive is fully unpacked and the
// program found in it.
Result<Installed> Updater::install(VerifiedDownload download) const {
  if (download.staging_.empty()) return fail("The update has not been downloaded.");
  std::lock_guard lock(install_mutex);
  const fs::path fresh = download.staging_ / "new";
  std::error_code ec;
  fs::create_directory(fresh, ec);
  if (ec) return fail("The program's folder cannot be written: " + error_code_text(ec));
  const std::vector<std::string> names = TRY(unpack_archive(download.archive_, fresh));
  for (const auto& name : names) {
    // Such an entry would sit among the private folders and be deleted as a leftover once it was a
    // day old.
    if (name.starts_with(kStagingPrefix)) {
      return fail(fmt::format("The update archive was refused: it holds \"{}\".", name));
    }
  }
  // symlink_status does not follow links, so the program must itself be a regular file that its
  // owner may execute.
  auto program = fs::symlink_status(fresh / options_.program_name, ec);
  if (!fs::is_regular_file(program) ||
      (program.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return fail(fmt::format("The update does not hold the program \"{}\".", options_.program_name));
  }

  // Each entry goes in by one swap where the file system can swap, else by
  // moving the old one aside first. A failure puts back what moved.
  enum class Step { added, swapped, moved_aside };
  // Holds completed steps only, in the order they were made, so that put_back can undo them from
  // the last to the first.
  std::vector<std::pair<std::string, Step>> done;
  const fs::path aside = download.staging_ / "old";
  auto put_back = [&] {
    bool whole = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const fs::path target = options_.install_dir / it->first;
      const fs::path incoming = fresh / it->first;
      std::error_code back;
      if (it->second == Step::swapped) {
        // The exchange stands before `whole` in the expression, so it runs even after an earlier
        // entry failed. Swapping the same pair again restores both sides.
        whole = platform::exchange_paths(incoming, target).has_value() && whole;
        continue;
      }
      // For an added entry, moving it back out is enough. One whose old version was moved aside
      // then gets that version back, which needs the target name free first.
      fs::rename(target, incoming, back);
      if (!back && it->second == Step::moved_aside) fs::rename(aside / it->first, target, back);
      whole = !back && whole;
    }
    return whole;
  };
  auto failed = [&](const std::string& reason) {
    if (put_back()) return fail("The update could not be installed: " + reason);
    return fail(
        "The update could not be installed, and some of the program's files could not be put "
        "back: " +
        reason);
  };
  // Works on whole top-level entries: a folder is replaced with everything in it, so files the new
  // version lacks disappear, while entries the archive does not name stay untouched.
  for (const auto& name : names) {
    const fs::path target = options_.install_dir / name;
    const fs::path incoming = fresh / name;
    // Looks at the name itself, so a link whose target is missing still counts as present and is
    // replaced rather than renamed over.
    if (!fs::exists(fs::symlink_status(target, ec))) {
      fs::rename(incoming, target, ec);
      if (ec) return failed(error_code_text(ec));
      done.emplace_back(name, Step::added);
      continue;
    }
    // After a swap the previous version lies under `fresh`, where put_back finds it.
    auto swapped = platform::exchange_paths(incoming, target);
    if (swapped) {
      done.emplace_back(name, Step::swapped);
      continue;
    }
    // Only a file system that cannot swap leads to the two renames below, during which the target
    // is missing for a moment. Any other error undoes the installation.
    if (swapped.error().code != platform::kUnsupported) return failed(swapped.error().message);
    fs::create_directory(aside, ec);
    if (!ec) fs::rename(target, aside / name, ec);
    if (ec) return failed(error_code_text(ec));
    fs::rename(incoming, target, ec);
    // This entry is not yet in `done`, so put_back would not restore it; its old version is moved
    // back here first.
    if (ec) {
      std::error_code back;
      fs::rename(aside / name, target, back);
      return failed(error_code_text(ec));
    }
    done.emplace_back(name, Step::moved_aside);
  }
  // The renames themselves reach the disk with the folder.
  (void)platform::flush_to_disk(options_.install_dir);
  // Leaving the function destroys `download` and with it the private folder, which by now holds
  // the replaced files of the old version.
  return Installed{download.version_, options_.install_dir / options_.program_name};
}

// The token covers the download only: once installing begins, it runs to its end or is undone.
Result<Installed> Updater::download_and_install(const Update& update, const ProgressFn& progress,
                                                const CancelToken* cancel) const {
  return install(TRY(download(update, progress, cancel)));
}

// Leaves the http client unset, so the Updater makes its own. The program's own folder becomes the
// installation folder, and its file name is what an update must contain.
Result<UpdaterOptions> running_program_options(std::vector<std::string> endpoints,
                                               std::string pubkey, std::string current_version) {
  const std::filesystem::path program = TRY(platform::running_program());
  UpdaterOptions options;
  options.endpoints = std::move(endpoints);
  options.pubkey = std::move(pubkey);
  options.current_version = std::move(current_version);
  options.install_dir = program.parent_path();
  options.program_name = platform::path_text(program.filename());
  return options;
}

// Starts the path recorded by install(). The return type has no success value: a caller that gets
// control back holds the reason the start failed.
Error restart(const Installed& installed, const std::vector<std::string>& args) {
  return platform::exec_program(installed.program, args);
}

// Asks for the running program's path at the time of the call, for a restart without an Installed
// at hand.
Error restart_running_program(const std::vector<std::string>& args) {
  auto program = platform::running_program();
  if (!program) return program.error();
  return platform::exec_program(*program, args);
}

}  // namespace tarnix::update
