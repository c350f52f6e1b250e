// Folders that cannot be read, met by the search, glob and listing tools as
// a person's account meets them.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "tools/builtin_runner.hpp"
#include "tools/file_search.hpp"

namespace fs = std::filesystem;
using tarnix::CancelToken;
using tarnix::testing::TempDir;
namespace tools = tarnix::tools;

namespace {

std::string search(const fs::path& project, const fs::path& path, const std::string& pattern,
                   std::optional<std::string> glob = std::nullopt, bool ignore_case = false) {
  auto result = tools::search_files(project, path, pattern, glob, ignore_case, CancelToken());
  return result ? *result : "error: " + result.error().message;
}

using tarnix::testing::as_unprivileged;

// A folder to search or list that cannot be read is a failure with the
// reason, not "No matches." or "No files match."; one met on the way down
// is passed over, and one that does not exist is still an empty result.
TEST(SearchFiles, AFolderThatCannotBeReadIsAFailure) {
  TempDir tmp;
  tmp.write("locked/f.txt", "hit\n");
  tmp.write("open/g.txt", "hit\n");
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod((tmp.path() / "open").c_str(), 0755);
  ::chmod((tmp.path() / "open/g.txt").c_str(), 0644);
  ::chmod((tmp.path() / "locked").c_str(), 0700);
  const fs::path project = tmp.path();
  const fs::path locked = project / "locked";
  const std::string refused = "Cannot list the folder: Permission denied (os error 13)";
  EXPECT_TRUE(as_unprivileged([&] {
    const auto same = [](const std::string& got, const std::string& want) {
      if (got != want) std::cerr << "got: " << got << "\nwanted: " << want << "\n";
      return got == want;
    };
    auto context = tools::new_tool_context(project, tools::UseSandbox::No);
    const CancelToken cancel;
    return same(search(project, locked, "hit"), "error: " + refused) &&
           same(tools::run_glob(project, {"*", locked}).error().message, refused) &&
           same(tools::run_builtin_tool(tools::action::ListDir{locked}, context, cancel).output,
                refused) &&
           same(search(project, project, "hit"), "open/g.txt:1: hit") &&
           same(*tools::run_glob(project, {"*", project}), "open/g.txt") &&
           same(search(project, project / "missing", "hit"), "No matches.") &&
           same(*tools::run_glob(project, {"*", project / "missing"}), "No files match.");
  }));
}

}  // namespace
