/*
 * Builds a tree holding one fit and several unfit candidates called "tool", makes it the working
 * folder and checks which one the search returns. The search list is passed directly first, then
 * taken from PATH or from the fallback argument.
 */
#include "platform/program_search.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tarnix::testing::TempDir;

namespace {

void make_executable(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_all);
}

// Whatever the working folder holds, only absolute entries are searched,
// and only regular files that may be run are found.
TEST(SearchProgram, TakesRegularExecutableFilesFromAbsoluteEntriesOnly) {
  TempDir dir;
  make_executable(dir.write("bin/tool", "#!/bin/sh\n"));  // reached only relatively
  fs::create_directories(dir.path() / "folder/tool");     // a folder of that name
  dir.write("plain/tool", "#!/bin/sh\n");                 // not executable
  const fs::path real = dir.write("real/tool", "#!/bin/sh\n");
  make_executable(real);
  const fs::path current = fs::current_path();
  // Relative entries could match only from inside this tree, so skipping them would prove nothing
  // without the change. The working folder belongs to the whole process and is put back at the
  // end.
  fs::current_path(dir.path());

  const std::string abs = dir.path().string();
  // The first three entries are relative or empty, "folder" holds a directory and "plain" a file
  // without execute permission, so the search must carry on to the last entry.
  EXPECT_EQ(tarnix::platform::search_program(
                "tool", "bin:./bin::" + abs + "/folder:" + abs + "/plain:" + abs + "/real/"),
            real);
  EXPECT_EQ(tarnix::platform::search_program("tool", "bin:" + abs + "/folder"), std::nullopt);
  // This file exists and is executable, yet a name with a slash is not looked up in the list.
  EXPECT_EQ(tarnix::platform::search_program("bin/tool", abs), std::nullopt);
  EXPECT_EQ(tarnix::platform::search_program("", abs + "/real"), std::nullopt);
  {
    tarnix::testing::ScopedEnv path("PATH", ("bin:" + abs + "/real").c_str());
    EXPECT_EQ(tarnix::platform::find_program_on_path("tool"), real);
  }
  {
    tarnix::testing::ScopedEnv path("PATH", nullptr);
    // With PATH unset, the second argument serves as the list; without that argument nothing is
    // found.
    EXPECT_EQ(tarnix::platform::find_program_on_path("tool", abs + "/real"), real);
    EXPECT_EQ(tarnix::platform::find_program_on_path("tool"), std::nullopt);
  }
  fs::current_path(current);
}

}  // namespace
