// project_files: which project files are offered for a typed mention, and in
// what order.

#include "app/project_files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/app/test_transport.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using nlohmann::json;
using testing::TempDir;
using Paths = std::vector<std::string>;

TEST(RankProjectFiles, OrdersByNameStartThenLengthThenCandidateOrder) {
  struct Case {
    const char* query;
    Paths candidates;  // in byte order, as the walk gives them
    Paths expected;
  };
  const Case cases[] = {
      // A name that starts with the query beats the query inside a name or
      // only in a folder name, whatever the lengths.
      {"app",
       {"apps/main.ts", "src/app.ts", "src/wrapper.ts"},
       {"src/app.ts", "apps/main.ts", "src/wrapper.ts"}},
      // Capitals in the query or the path find the same files.
      {"APP", {"Docs/Application.md", "src/app.ts"}, {"src/app.ts", "Docs/Application.md"}},
      // Equal on both keys: byte order stays.
      {"", {"src/b.ts", "src/a.ts", "z"}, {"z", "src/b.ts", "src/a.ts"}},
      {"s", {"src/b.ts", "src/a.ts"}, {"src/b.ts", "src/a.ts"}},
      // Non-ASCII letters are lower-cased too.
      {"ÉTÉ", {"docs/été.md", "x/Été-2.md"}, {"x/Été-2.md", "docs/été.md"}},
      {"nothing", {"a", "b"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rank_project_files(c.candidates, c.query), c.expected) << c.query;
  }
}

TEST(RankProjectFiles, AnEmptyQueryGivesTheTwelveShortest) {
  Paths candidates;
  for (int i = 0; i < 30; ++i)
    candidates.push_back(fmt::format("{}{}", std::string(30 - i, 'f'), i));
  Paths expected(candidates.end() - 12, candidates.end());
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(rank_project_files(candidates, ""), expected);
}

class ProjectFilesTest : public ::testing::Test {
 protected:
  json files(const std::string& query, const std::string& folder) {
    Outcome o = transport.call("project_files", json{{"project", folder}, {"query", query}}.dump());
    EXPECT_TRUE(o.ok) << o.value.text;
    return json::parse(o.value.text);
  }

  TempDir data;
  TempDir project;
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
};

TEST_F(ProjectFilesTest, WalksTheProjectLeavingOutIgnoredAndToolFolders) {
  project.write("src/main.cpp", "");
  project.write("node_modules/pkg/main.js", "");
  project.write(".git/main.txt", "");
  project.write("build/main.o", "");
  project.write(".ignore", "build/\n");
  std::filesystem::create_directory_symlink(project.path() / "src", project.path() / "linked");
  EXPECT_EQ(files("main", project.path().string()), json({"src/main.cpp"}));
  EXPECT_EQ(files("zzz", project.path().string()), json::array());
}

TEST_F(ProjectFilesTest, RejectsWhatIsNoProjectFolder) {
  project.write("file.txt", "");
  Outcome o = transport.call(
      "project_files",
      json{{"project", (project.path() / "file.txt").string()}, {"query", ""}}.dump());
  EXPECT_EQ(o, (Outcome{false, JsonText::string("The project path is not a folder.")}));
}

}  // namespace
}  // namespace tarnix::app
