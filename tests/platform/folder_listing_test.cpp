#include "platform/folder_listing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace platform = tarnix::platform;
using tarnix::testing::TempDir;

namespace {

TEST(ListFolder, TypesFromTheListingAndNoLinkFollowed) {
  TempDir tmp;
  tmp.write("f.txt", "");
  fs::create_directory(tmp.path() / "sub");
  fs::create_symlink("sub", tmp.path() / "link");
  auto listed = platform::list_folder(tmp.path());
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::pair<std::string, platform::EntryKind>> got;
  for (const auto& e : *listed) got.emplace_back(e.name, e.kind);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, platform::EntryKind>>{
                     {"f.txt", platform::EntryKind::File},
                     {"link", platform::EntryKind::Link},
                     {"sub", platform::EntryKind::Folder}}));
  EXPECT_FALSE(platform::list_folder(tmp.path() / "link"));
  EXPECT_FALSE(platform::list_folder(tmp.path() / "missing"));
}

// A folder that was opened but can no longer be read (the descriptor folder
// of a process that ended since) is an error, never an empty list; the
// tools' listing inside the project reads through the same code.
TEST(ListFolder, AFolderThatCannotBeReadIsAnError) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string folder = "/proc/" + std::to_string(child) + "/fd";
  platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(fd);
  auto listed = platform::list_open_folder(std::move(fd));
  ASSERT_FALSE(listed) << listed->size() << " entries";
  EXPECT_EQ(listed.error().message, "No such file or directory (os error 2)");
}

}  // namespace
