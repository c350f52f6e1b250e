// The capped reader and the files opened beneath a folder descriptor, against
// the real file system: links, `..`, magic links, pipes, swapped folders,
// in-place writes and the temporary files of interrupted saves.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
namespace platform = tarnix::platform;
using platform::Access;
using Kind = platform::ReadFailure::Kind;
using tarnix::testing::TempDir;

namespace {

using tarnix::testing::as_unprivileged;

}  // namespace

// A file of 100 bytes passes a limit of 100 and one of 101 bytes does not.
TEST(CappedRead, LimitIsInclusiveAndOtherKindsAreRefusedWithoutBlocking) {
  TempDir tmp;
  tmp.write("exact", std::string(100, 'a'));
  tmp.write("over", std::string(101, 'a'));
  fs::create_directory(tmp.path() / "dir");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(platform::read_file_capped(tmp.path() / "exact", 100).value(), std::string(100, 'a'));
  auto over = platform::read_file_capped(tmp.path() / "over", 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Kind::too_large);
  // The failure carries the size of the file, not the limit.
  EXPECT_EQ(over.error().size, 101u);
  EXPECT_EQ(platform::read_file_capped(tmp.path() / "dir", 100).error().kind, Kind::folder);
  // A pipe without a writer would block a plain open for good.
  EXPECT_EQ(platform::read_file_capped(tmp.path() / "fifo", 100).error().kind, Kind::not_regular);
  auto missing = platform::read_file_capped(tmp.path() / "none", 100);
  // System errors share one kind and keep their errno in code.
  EXPECT_EQ(missing.error().kind, Kind::os);
  EXPECT_EQ(missing.error().code, ENOENT);
}

// Links are refused as such, not by where they lead: sub/alias points at a file in its own folder
// and still fails.
TEST(Beneath, LinksDotDotAbsoluteAndMagicLinksAreRefused) {
  TempDir tmp;
  tmp.write("outside/secret", "s");
  tmp.write("proj/sub/in.txt", "in");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "proj/link");
  fs::create_symlink("in.txt", tmp.path() / "proj/sub/alias");
  const fs::path proj = tmp.path() / "proj";
  auto folder = platform::open_folder(proj).value();

  // Shows that the descriptor works, so the refusals below come from the paths.
  EXPECT_TRUE(platform::open_beneath(folder, "sub/in.txt", Access::read));
  for (const char* path :
       {"link/secret", "sub/alias", "../outside/secret", "sub/../../outside/secret"}) {
    EXPECT_FALSE(platform::open_beneath(folder, path, Access::read)) << path;
    EXPECT_FALSE(platform::write_beneath(folder, path, "x")) << path;
  }
  const std::string absolute = (tmp.path() / "outside/secret").string();
  EXPECT_FALSE(platform::open_beneath(folder, absolute, Access::read));
  // A descriptor of an outside file, reached through /proc.
  const int fd = ::open((tmp.path() / "outside/secret").c_str(), O_RDONLY);
  fs::create_directory_symlink("/proc/self/fd", proj / "fds");
  // The path has no `..` and passes through a link to the process's own descriptors. The
  // descriptor is closed after this attempt, because a closed one would make the open fail merely
  // for want of the entry.
  EXPECT_FALSE(platform::open_beneath(folder, "fds/" + std::to_string(fd), Access::read));
  ::close(fd);
  // Following the link would create outside/new, so the disk is checked as well as the result.
  EXPECT_FALSE(platform::create_folders_beneath(folder, "link/new"));
  EXPECT_FALSE(fs::exists(tmp.path() / "outside/new"));
  EXPECT_EQ(tmp.read("outside/secret"), "s");
}

// The file is rewritten in its own inode. Saving by rename would give a new inode, drop the link
// count to 1 and leave b.txt with the old text.
TEST(Beneath, WriteInPlaceKeepsLinksModeAndRefusesReadOnlyFiles) {
  TempDir tmp;
  const fs::path proj = tmp.path() / "proj";
  tmp.write("proj/a.txt", "old text that is longer");
  fs::create_hard_link(proj / "a.txt", proj / "b.txt");
  ::chmod((proj / "a.txt").c_str(), 0640);
  struct stat before;
  ::stat((proj / "a.txt").c_str(), &before);

  // The new text has 3 bytes and the old one 23, so a write that did not cut the file would leave
  // a tail.
  ASSERT_TRUE(platform::write_inside(proj, proj / "a.txt", "new"));
  struct stat after;
  ::stat((proj / "a.txt").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  // The mask removes the file type bits from st_mode.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(tmp.read("proj/b.txt"), "new");

  ASSERT_TRUE(
      platform::write_inside(proj, proj / "deep/er/c.txt", "c", platform::CreateFolders::Yes));
  EXPECT_EQ(tmp.read("proj/deep/er/c.txt"), "c");

  // Both folders are opened to other users below, so that the denial comes from the mode of the
  // file and not from a folder that cannot be entered.
  tmp.write("proj/ro.txt", "keep");
  ::chmod((proj / "ro.txt").c_str(), 0444);
  ::chmod(proj.c_str(), 0777);
  ::chmod(tmp.path().c_str(), 0755);
  // Root is not bound by permission bits, so the write has to run without those rights for 0444 to
  // matter.
  EXPECT_TRUE(as_unprivileged([&] {
    auto r = platform::write_inside(proj, proj / "ro.txt", "changed");
    return !r && r.error().message == "Permission denied (os error 13)";
  }));
  EXPECT_EQ(tmp.read("proj/ro.txt"), "keep");
}

TEST(Beneath, WritingAPipeNeitherHangsNorWrites) {
  TempDir tmp;
  const fs::path proj = tmp.path() / "proj";
  fs::create_directory(proj);
  ASSERT_EQ(::mkfifo((proj / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(platform::write_inside(proj, proj / "fifo", "x"));  // no reader
  // With O_NONBLOCK this open succeeds although there is no writer. From here on a writer could
  // open the pipe too, so the refusal can no longer come from the lack of a reader.
  const int reader = ::open((proj / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_FALSE(platform::write_inside(proj, proj / "fifo", "x"));  // a reader
  char c;
  // Zero means end of input: no byte was left in the pipe and no writer holds it open.
  EXPECT_EQ(::read(reader, &c, 1), 0);
  ::close(reader);
}

// The lock decides what is stale, not the name or the age: the same file stays while it is locked
// and goes after the lock ends.
TEST(TempFiles, StaleOnesGoAndALiveWritersStays) {
  TempDir tmp;
  tmp.write(".s.json.tmp-dead01", "half");
  tmp.write(".other.json.tmp-dead02", "half");
  auto live = tmp.write(".s.json.tmp-live01", "writing");
  tmp.write("keep.tmp", "not ours");
  // A flock lock belongs to this one open of the file, so a second open conflicts with it even
  // within the same process.
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // A save cleans its own target's leftovers; a listing cleans them all.
  ASSERT_TRUE(platform::write_file_atomic(tmp.path() / "s.json", "{}"));
  EXPECT_FALSE(fs::exists(tmp.path() / ".s.json.tmp-dead01"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".other.json.tmp-dead02"));
  platform::remove_stale_temp_files(tmp.path());
  EXPECT_FALSE(fs::exists(tmp.path() / ".other.json.tmp-dead02"));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(tmp.path() / "keep.tmp"));
  ::close(held);
  // Closing the descriptor released the lock, so the file now counts as left over.
  platform::remove_stale_temp_files(tmp.path());
  EXPECT_FALSE(fs::exists(live));
  EXPECT_EQ(tmp.read("s.json"), "{}");
}
