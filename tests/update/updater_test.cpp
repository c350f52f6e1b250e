#include "update/updater.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "update/release_kit.hpp"

namespace tarnix::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveEntry;
using Type = ArchiveEntry::Type;

// Everything below a folder: each path with its kind, mode and bytes (or
// link target), so two listings are equal only when every byte is.
std::map<std::string, std::string> listing(const fs::path& root) {
  // Sorted by relative path, so two listings compare equal whatever order the directory iterator
  // used.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Does not follow links, so a link is recorded as a link and not as the file it leads to.
    const auto status = it->symlink_status();
    const auto rel = it->path().lexically_relative(root).string();
    // The mode is printed in decimal, which is how the tests spell it: 0755 is 493 and 0644 is
    // 420.
    const auto mode = std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[rel] = "folder " + mode;
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = "file " + mode + " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// The release the tests publish: the program, the command-line program, a
// shared folder with a new file, and a link between them.
std::vector<ArchiveEntry> release_entries() {
  // The hard link comes after the file it names. No entry creates "bin", so the installer has to
  // make that folder for the link itself.
  return {
      {Type::file, "tarnix-desktop", "new desktop program", 0755, ""},
      {Type::file, "tarnix", "new command-line program", 0755, ""},
      {Type::folder, "share", "", 0755, ""},
      {Type::file, "share/readme.txt", "new readme", 0644, ""},
      {Type::file, "share/added.txt", "added in 0.3.0", 0600, ""},
      {Type::symlink, "bin/tarnix", "", 0777, "../tarnix"},
      {Type::hardlink, "share/readme-copy.txt", "", 0644, "share/readme.txt"},
  };
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Builds the old installation, registers the routes, starts the server and only then records the
  // listing. keep.txt is in no archive and must survive each update.
  void SetUp() override {
    install_dir_ = dir_.path() / "app";
    dir_.write("app/tarnix-desktop", "old desktop program");
    dir_.write("app/tarnix", "old command-line program");
    dir_.write("app/share/readme.txt", "old readme");
    dir_.write("app/keep.txt", "not part of any release");
    fs::permissions(install_dir_ / "tarnix-desktop", fs::perms(0755));
    fs::permissions(install_dir_ / "tarnix", fs::perms(0755));

    server_.Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = manifest_status_;
      // For any other status the body stays empty.
      if (manifest_status_ == 200) res.set_content(manifest_, "application/json");
    });
    server_.Get("/files/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(archive_, "application/octet-stream");
    });
    // Announces the whole length, then closes halfway.
    server_.Get("/files/cut.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // The provider runs after this handler has returned and released the mutex, so it works on
      // its own copy of the archive.
      std::string bytes;
      {
        std::lock_guard lock(mutex_);
        bytes = archive_;
      }
      res.set_content_provider(bytes.size(), "application/octet-stream",
                               [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t half = bytes.size() / 2;
                                 // For 1,000 bytes it sends the first 500 and then gives up, so
                                 // the client has been promised twice what it receives.
                                 if (offset >= half) return false;
                                 sink.write(bytes.data() + offset, std::min(length, half - offset));
                                 return true;
                               });
    });
    // One small piece every few milliseconds, for a long while.
    server_.Get("/files/slow.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1 MiB but gives up once past 512 KiB. At 1 KiB per 5 ms that takes more than two
      // and a half seconds, ample time for a cancel to arrive.
      res.set_content_provider(size_t{1} << 20, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > (size_t{1} << 19)) return false;
                                 std::this_thread::sleep_for(5ms);
                                 std::string piece(1024, 'x');
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    // Binds before the thread starts, so the port is already known when the manifest addresses are
    // built from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The loop after this waits until the server is running, so no test sends its first request
    // too early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    // Taken last, after the files and their modes are set; expect_untouched compares against it.
    original_ = listing(install_dir_);
  }

  void TearDown() override {
    // Makes listen_after_bind return; without it the join below would never end.
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The version here is lower than the 0.3.0 that publish offers by default, so a check finds an
  // update unless a test says otherwise. The endpoint is plain http, which is accepted for
  // 127.0.0.1.
  UpdaterOptions options() const {
    UpdaterOptions o;
    o.endpoints = {base() + "/desktop/latest.json"};
    o.pubkey = key_.pubkey_setting();
    o.current_version = "0.2.0";
    o.install_dir = install_dir_;
    o.program_name = "tarnix-desktop";
    return o;
  }

  // Serves `archive` and a manifest offering it with `signature` (the
  // signature text; empty leaves the manifest unsigned).
  void publish(const std::string& archive, const std::string& signature,
               const std::string& version = "0.3.0", const std::string& file = "update.tar.gz") {
    nlohmann::json download = {{"url", base() + "/files/" + file}};
    // The manifest holds the whole signature text in Base64, although some of its lines are Base64
    // already.
    if (!signature.empty()) download["signature"] = testing::to_base64(signature);
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Faster start."},
                               {"pub_date", "2026-12-01T00:00:00Z"},
                               {"platforms", {{"linux-x86_64", download}}}};
    // set_manifest takes the mutex itself, and a std::mutex cannot be locked twice by one thread,
    // so the lock below must come after this call.
    set_manifest(manifest.dump());
    std::lock_guard lock(mutex_);
    archive_ = archive;
  }

  void set_manifest(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }

  // Check, download and install; the first failure.
  Result<Installed> update_now(const ProgressFn& progress = {},
                               const CancelToken* cancel = nullptr) {
    Updater updater(options());
    const std::optional<Update> found = TRY(updater.check());
    // A check that succeeds but finds nothing newer is turned into a failure here, so a test that
    // expects an installation cannot pass without one.
    if (!found) return fail("no update offered");
    return updater.download_and_install(*found, progress, cancel);
  }

  // The installed files are exactly as before, and nothing was left beside them.
  void expect_untouched() { EXPECT_EQ(listing(install_dir_), original_); }

  testing::TempDir dir_;
  fs::path install_dir_;
  // Made anew for each test, so a signature fits only the key of the test that made it.
  testing::ReleaseKey key_ = testing::make_release_key();
  std::map<std::string, std::string> original_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards manifest_, manifest_status_ and archive_, which the test writes and the server's
  // threads read.
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::string archive_;
};

TEST_F(UpdaterTest, ValidSignedUpdateInstallsInBothSignatureFormsAndAsksForTheRestart) {
  const std::string archive = testing::make_archive(release_entries());
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "plain");
    // Puts the old files back before each round. Otherwise the second signature form would be
    // tried on an installation that the first had already updated.
    fs::remove_all(install_dir_);
    dir_.write("app/tarnix-desktop", "old desktop program");
    dir_.write("app/share/readme.txt", "old readme");
    dir_.write("app/keep.txt", "not part of any release");
    publish(archive, testing::sign_release(key_, archive, prehashed));

    Updater updater(options());
    auto found = updater.check();
    ASSERT_TRUE(found.has_value()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.3.0");
    EXPECT_EQ((*found)->current_version, "0.2.0");
    EXPECT_EQ((*found)->date, "2026-12-01T00:00:00Z");
    EXPECT_EQ((*found)->notes, "Faster start.");

    uint64_t chunks = 0;
    DownloadProgress last;
    auto installed = updater.download_and_install(**found, [&](const DownloadProgress& p) {
      // The chunks must add up to the archive's size, while `received` is a running total whose
      // last value must reach the same number.
      chunks += p.chunk;
      last = p;
    });
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(installed->version, "0.3.0");
    EXPECT_EQ(installed->program, install_dir_ / "tarnix-desktop");
    EXPECT_EQ(chunks, archive.size());
    EXPECT_EQ(last.received, archive.size());
    EXPECT_EQ(last.total, archive.size());

    auto files = listing(install_dir_);
    EXPECT_EQ(files["tarnix-desktop"], "file 493 new desktop program");
    EXPECT_EQ(files["tarnix"], "file 493 new command-line program");
    EXPECT_EQ(files["share/readme.txt"], "file 420 new readme");
    EXPECT_EQ(files["share/readme-copy.txt"], "file 420 new readme");
    // Packed with mode 0600 but expected as 0644 (420): the archive's exact mode is not carried
    // over.
    EXPECT_EQ(files["share/added.txt"], "file 420 added in 0.3.0");
    EXPECT_EQ(files["bin/tarnix"], "link ../tarnix");
    EXPECT_EQ(files["keep.txt"], "file 420 not part of any release");
    // The nine are the seven release entries, the folder "bin" made for the link, and keep.txt.
    EXPECT_EQ(files.size(), 9u) << "no staging folder is left behind";
  }
}

TEST_F(UpdaterTest, RefusedUpdatesLeaveTheInstalledFilesByteForByteUnchanged) {
  const std::string archive = testing::make_archive(release_entries());
  const testing::ReleaseKey other = testing::make_release_key();
  // `other` has an id of its own, so its signature is turned down by the id alone. This key passes
  // that comparison, so only verifying the signature can uncover it, which is why the two cases
  // expect different messages.
  testing::ReleaseKey impostor = other;
  impostor.key_id = key_.key_id;  // claims our key id, signs with another key

  struct Case {
    const char* name;
    std::function<void()> publish;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"tampered archive",
       [&] {
         std::string tampered = archive;
         // Flips one bit in the middle and keeps the length, while the signature is made over the
         // unchanged archive.
         tampered[tampered.size() / 2] ^= 0x20;
         publish(tampered, testing::sign_release(key_, archive, true));
       },
       "The update's signature does not match the download."},
      {"tampered archive, plain signature",
       [&] {
         std::string tampered = archive;
         tampered[tampered.size() / 2] ^= 0x20;
         publish(tampered, testing::sign_release(key_, archive, false));
       },
       "The update's signature does not match the download."},
      {"wrong key", [&] { publish(archive, testing::sign_release(other, archive, true)); },
       "The update was signed with another key."},
      {"our key id on another key",
       [&] { publish(archive, testing::sign_release(impostor, archive, true)); },
       "The update's signature does not match the download."},
      {"changed trusted comment",
       [&] {
         std::string signature = testing::sign_release(key_, archive, true, "timestamp:1");
         // Replaces the 11 characters of "timestamp:1" with as many others. The signature over the
         // archive still holds; only the second one, which covers the comment, no longer fits.
         signature.replace(signature.find("timestamp:1"), 11, "timestamp:2");
         publish(archive, signature);
       },
       "The update's trusted comment is not signed by the update key."},
      {"unsigned manifest", [&] { publish(archive, ""); }, "The update is not signed."},
      {"signature that is no signature", [&] { publish(archive, "not a signature"); },
       "The update's signature cannot be read."},
      {"cut download",
       [&] { publish(archive, testing::sign_release(key_, archive, true), "0.3.0", "cut.tar.gz"); },
       "The download of the update was cut off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The install folder is not rebuilt between cases, so each one relies on the check at the end
    // of the one before.
    c.publish();
    auto result = update_now();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    expect_untouched();
  }
}

TEST_F(UpdaterTest, UnsafeArchivesAreRefusedWhole) {
  struct Case {
    const char* name;
    ArchiveEntry entry;
    // Only a part of the message, looked for anywhere in it; the common beginning is tested
    // separately.
    const char* error;
  };
  // A link target is judged from the folder the link lies in. From share/, "../../outside" reaches
  // the install folder with its first step and leaves it with the second; "share/../.." goes down
  // one, back up one and then out. The path "bin/tarnix/x" runs through a link that the release
  // itself contains.
  const std::vector<Case> cases = {
      {"absolute path", {Type::file, "/tmp/evil", "x", 0644, ""}, "an absolute path"},
      {"climbing path",
       {Type::file, "../evil", "x", 0644, ""},
       "an absolute path or a \"..\" step"},
      {"climbing inner path", {Type::file, "share/../../evil", "x", 0644, ""}, "\"..\" step"},
      {"absolute link",
       {Type::symlink, "etc", "", 0777, "/etc"},
       "a link that leads out of the folder"},
      {"link climbing out",
       {Type::symlink, "share/up", "", 0777, "../../outside"},
       "leads out of the folder"},
      {"link down then up",
       {Type::symlink, "up", "", 0777, "share/../.."},
       "leads out of the folder"},
      {"path through a link",
       {Type::file, "bin/tarnix/x", "x", 0644, ""},
       "a path through a link or a file"},
      {"hard link out",
       {Type::hardlink, "passwd", "", 0644, "/etc/passwd"},
       "a hard link out of the folder"},
      {"named pipe", {Type::fifo, "pipe", "", 0644, ""}, "no file, folder or link"},
      {"device", {Type::char_device, "null", "", 0666, ""}, "no file, folder or link"},
      {"second entry of a path",
       {Type::file, "tarnix", "again", 0755, ""},
       "a second entry of one path"},
      {"staging name", {Type::file, ".tarnix-update-1/x", "x", 0644, ""}, ".tarnix-update-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = release_entries();
    // Added last, so the proper entries have already been read when the bad one turns up, and none
    // of them may have been installed.
    entries.push_back(c.entry);
    const std::string archive = testing::make_archive(entries);
    // The signature is valid, so the refusal has to come from the look at the entries and not from
    // the signature check.
    publish(archive, testing::sign_release(key_, archive, true));
    auto result = update_now();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("The update archive was refused"), std::string::npos)
        << result.error().message;
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    expect_untouched();
    // This is where "../evil" would land if it were unpacked relative to the install folder.
    EXPECT_FALSE(fs::exists(dir_.path() / "evil"));
  }

  // An archive without the program that the restart runs is no update of it.
  const std::string without = testing::make_archive({{Type::file, "tarnix", "cli only", 0755, ""}});
  publish(without, testing::sign_release(key_, without, true));
  auto result = update_now();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The update does not hold the program \"tarnix-desktop\".");
  expect_untouched();
}

TEST_F(UpdaterTest, CheckOffersOnlyStrictlyNewerWellFormedVersions) {
  const std::string archive = testing::make_archive(release_entries());
  const std::string signature = testing::sign_release(key_, archive, true);
  // None of these is newer than 0.2.0. By semantic versioning a pre-release such as 0.2.0-rc.1
  // comes before its release, and build metadata such as "+rebuilt" does not count in the order.
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1", "0.2.0+rebuilt"}) {
    publish(archive, signature, version);
    auto found = Updater(options()).check();
    ASSERT_TRUE(found.has_value()) << version << ": " << found.error().message;
    EXPECT_FALSE(found->has_value()) << version;
  }
  // A malformed version is an error, not a silent "no update", so the outer result has no value
  // here, whereas above it held an empty optional.
  for (const char* version : {"v0.3.0", "0.3", "0.3.0.0", "latest", ""}) {
    publish(archive, signature, version);
    auto found = Updater(options()).check();
    ASSERT_FALSE(found.has_value()) << version;
    EXPECT_EQ(found.error().message,
              fmt::format("The update manifest names an invalid version: \"{}\".", version));
  }

  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: no update
  };
  // Status 204 is the server's way of saying that there is no update, so it is no error. In the
  // last case the manifest is sound but lists only a Windows download, not the linux-x86_64 one
  // that publish offers.
  const std::vector<Case> cases = {
      {"", 204, ""},
      {"", 404, "The update server answered the update check with status 404."},
      {"<html>", 200, "The update manifest cannot be read."},
      {R"({"notes":"x"})", 200, "The update manifest names no version."},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"eA=="}}})",
       200, "The update offers no download for this system."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    set_manifest(c.body, c.status);
    auto found = Updater(options()).check();
    if (c.error.empty()) {
      ASSERT_TRUE(found.has_value()) << found.error().message;
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message, c.error);
    }
  }
}

TEST_F(UpdaterTest, EndpointOnTheBuiltInSiteFollowsTarnixSiteAndInsecureAddressesAreRefused) {
  const std::string archive = testing::make_archive(release_entries());
  publish(archive, testing::sign_release(key_, archive, true));
  auto o = options();
  o.endpoints = {"https://osprel.com/desktop/latest.json"};
  // Sends the check for the built-in address to the test server: an update can be found only if
  // the host was replaced and the path kept. The setting lasts as long as this object.
  testing::ScopedEnv site("TARNIX_SITE", base().c_str());
  auto found = Updater(o).check();
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());

  o.endpoints = {"http://example.com/desktop/latest.json"};
  auto refused = Updater(o).check();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error().message,
      "The update address \"http://example.com/desktop/latest.json\" is not a secure address.");

  // A copy of an update that check accepted, with nothing but the address changed, so download has
  // to test the address itself and cannot lean on check.
  Update insecure = **found;
  insecure.url = "http://example.com/update.tar.gz";
  auto download = Updater(options()).download(insecure, {});
  ASSERT_FALSE(download.has_value());
  EXPECT_EQ(download.error().message, "The update's download address is not a secure address.");
  expect_untouched();
}

TEST_F(UpdaterTest, CancellingTheDownloadStopsItAndChangesNothing) {
  // The empty archive is never served, since the manifest points to the slow file; the signature
  // only has to be there.
  publish("", testing::sign_release(key_, "", true), "0.3.0", "slow.tar.gz");
  CancelToken token;
  uint64_t seen = 0;
  auto result = update_now(
      [&](const DownloadProgress& p) {
        seen = p.received;
        // Cancels from inside the progress callback after about 4 KiB, while the transfer is still
        // running.
        if (p.received >= 4096) token.cancel();
      },
      &token);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, base::kCancelled);
  // The server gives up by itself only after 512 KiB, so a lower count shows that the cancel ended
  // the transfer.
  EXPECT_LT(seen, uint64_t{1} << 19);
  expect_untouched();
}

// A file that cannot be renamed, even by root: the swap of the second entry
// fails after the first has gone in, and the first must be put back.
TEST_F(UpdaterTest, AnInstallThatFailsHalfwayPutsBackWhatItHadSwapped) {
  const std::string pinned = (install_dir_ / "tarnix").string();
  // Setting the immutable flag needs privileges and a file system that supports it; where the
  // command fails, the test is skipped.
  if (std::system(("chattr +i '" + pinned + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot make a file immutable";
  }
  const std::string archive = testing::make_archive(release_entries());
  publish(archive, testing::sign_release(key_, archive, true));
  auto result = update_now();
  // Must come before the assertions: one that failed first would leave the test with the file
  // still immutable, and the temporary folder could not be removed.
  std::system(("chattr -i '" + pinned + "'").c_str());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "The update could not be installed: Operation not permitted (os error 1)");
  expect_untouched();
}

TEST_F(UpdaterTest, DownloadsRemoveWhatInterruptedUpdatesLeftAfterADay) {
  dir_.write("app/.tarnix-update-interrupted/update.tar", "partial");
  dir_.write("app/.tarnix-update-running/update.tar", "in progress");
  // Set after the file inside was written, because creating that file renews the folder's time. 25
  // hours is just past the limit of a day, while the other folder is brand new and may belong to
  // an update still running.
  fs::last_write_time(install_dir_ / ".tarnix-update-interrupted",
                      fs::file_time_type::clock::now() - std::chrono::hours(25));
  const std::string archive = testing::make_archive(release_entries());
  publish(archive, testing::sign_release(key_, archive, true));
  ASSERT_TRUE(update_now().has_value());
  EXPECT_FALSE(fs::exists(install_dir_ / ".tarnix-update-interrupted"));
  EXPECT_TRUE(fs::exists(install_dir_ / ".tarnix-update-running/update.tar"));
}

TEST(Restart, RunsTheInstalledProgramInPlaceOfTheProcess) {
  testing::TempDir dir;
  // restart returns only when the program could not be started, and then gives the reason.
  auto missing = restart(Installed{"0.3.0", dir.path() / "missing"}, {});
  EXPECT_NE(missing.message.find("No such file"), std::string::npos) << missing.message;

  // The script writes its arguments, one per line, to a file named after itself with ".ran" added,
  // which the parent can read afterwards.
  auto program = dir.write("tarnix-desktop", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.ran\"\n");
  fs::permissions(program, fs::perms(0755));
  // A successful restart replaces the calling process, so it is done in a child and the test
  // itself goes on.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only a failure gets past this line. _exit then ends the child at once, without running the
    // rest of the tests a second time or the parent's exit handlers.
    restart(Installed{"0.3.0", program}, {"--open", "a folder"});
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 is the script's own exit status; 127 would mean that restart had returned.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // "a folder" stays on one line, so the argument was passed whole and not split at the space.
  EXPECT_EQ(dir.read("tarnix-desktop.ran"), "--open\na folder\n");
}

}  // namespace
}  // namespace tarnix::update
