#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tarnix::shell {
namespace {

namespace fs = std::filesystem;

// A window system that only counts what a restart asks of it.
class CountingWindow : public WindowSystem {
 public:
  void file_dialog(const FileDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)>) override {}
  void message_box(const MessageBoxOptions&, std::function<void(bool)>) override {}
  Result<void> open_url(std::string_view) override { return {}; }
  void present() override {}
  void end_for_restart() override { ++ended; }
  void quit() override { ++quits; }

  int ended = 0;
  int quits = 0;
};

// A restart whose program is unknown or cannot be run is refused with the
// reason, and the running program is left as it is: nothing is ended and
// nothing started.
TEST(RestartProgram, AProgramThatCannotBeRunIsRefusedAndNothingEnds) {
  tarnix::testing::TempDir dir;
  dir.write("plain", "#!/bin/sh\n");
  fs::permissions(dir.path() / "plain", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(dir.path() / "folder");
  struct Case {
    Result<update::Installed> target;
    std::string refusal;
  };
  auto at = [&](const char* name) {
    return Result<update::Installed>(update::Installed{"1.0.0", dir.path() / name});
  };
  auto cannot_run = [&](const char* name) {
    return "The program could not be restarted: " + (dir.path() / name).string() +
           " cannot be run.";
  };
  const Case cases[] = {
      {fail("The running program is not known."), "The running program is not known."},
      {at("missing"), cannot_run("missing")},
      {at("plain"), cannot_run("plain")},
      {at("folder"), cannot_run("folder")},
  };
  for (const Case& c : cases) {
    CountingWindow window;
    std::vector<app::Outcome> got;
    restart_program(c.target, window, {"--open", "x"},
                    [&](app::Outcome o) { got.push_back(std::move(o)); });
    ASSERT_EQ(got.size(), 1u) << c.refusal;
    EXPECT_EQ(got[0], refusal(c.refusal));
    EXPECT_EQ(window.ended, 0) << c.refusal;
    EXPECT_EQ(window.quits, 0) << c.refusal;
  }
}

}  // namespace
}  // namespace tarnix::shell
