// Saves of sessions and settings killed at random points: every file still
// loads, holding the last saved or the in-progress version, and no temporary
// file outlives the next save.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "session/session_store.hpp"
#include "session/settings.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::session {
namespace {

namespace fs = std::filesystem;

Session version(std::uint64_t n) {
  Session s;
  s.id = "crash";
  s.title = "version " + std::to_string(n);
  s.project = "/p";
  s.updated = n;
  // Large enough that a kill often lands in the middle of a write.
  s.messages.push_back({"user", std::string(256 * 1024, 'x'), {}, std::nullopt});
  return s;
}

int temp_files(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (platform::is_temp_file_name(e.path().filename().string())) ++n;
  }
  return n;
}

TEST(CrashSafety, SavesKilledAtRandomPointsLoseNothing) {
  testing::TempDir data;
  const fs::path sessions = data.path() / "sessions";
  std::mt19937 random(12345);
  std::uint64_t saved = 0;  // the newest version known to be complete
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (std::uint64_t n = saved + 1;; ++n) {
        (void)save_session(sessions, version(n));
        Settings settings;
        settings.model = "m" + std::to_string(n);
        (void)write_settings_file(data.path(), settings);
      }
    }
    // Every tenth child lives long enough to finish saves even on a loaded
    // machine, so that the rounds after it start from a complete version.
    const auto pause = round % 10 == 9 ? 50'000 : random() % 4000;
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    if (fs::exists(sessions / "crash.json")) {
      auto loaded = load_session(sessions, "crash");
      ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().message;
      ASSERT_GE(loaded->updated, saved) << "round " << round;
      ASSERT_EQ(loaded->title, "version " + std::to_string(loaded->updated));
      saved = loaded->updated;
    }
    if (auto text = platform::read_file(settings_file_path(data.path()))) {
      ASSERT_TRUE(read_settings(*text)) << "round " << round;
    }
  }
  ASSERT_GT(saved, 0u);
  ASSERT_TRUE(save_session(sessions, version(saved + 1)));
  EXPECT_EQ(temp_files(sessions), 0);
  ASSERT_TRUE(write_settings_file(data.path(), Settings{}));
  EXPECT_EQ(temp_files(data.path()), 0);
}

}  // namespace
}  // namespace tarnix::session
