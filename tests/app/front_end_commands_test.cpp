// The command names that the front end sends, read from its sources, against
// the command table: a renamed or missing command fails here rather than at
// run time as "Command … not found".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/commands.hpp"

namespace tarnix::app {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped sources of the front end (its tests left out).
std::map<fs::path, std::string> front_end_sources() {
  std::map<fs::path, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(TARNIX_UI_SOURCES)) {
    const fs::path& path = entry.path();
    const std::string name = path.filename().string();
    if (!entry.is_regular_file() || name.find(".test.") != std::string::npos) continue;
    if (path.extension() == ".ts" || path.extension() == ".tsx") out[path] = read_all(path);
  }
  return out;
}

struct SentNames {
  std::map<std::string, fs::path> names;  // each name and a file that sends it
  std::vector<std::string> unresolved;    // calls whose name could not be read
};

// The names passed to `invoke`, as a literal or through a local helper
// `const NAME = async (PARAM: string, …) => { … invoke(PARAM, …) … }` called with
// literals. Any other computed name is reported as unresolved.
SentNames sent_names() {
  static const std::regex call(
      R"re((function\s+)?\binvoke\s*(<[^(]*>)?\(\s*("([^"]*)"|([^\s,)]+)))re");
  static const std::regex helper(
      R"re(const\s+(\w+)\s*=\s*async\s*(<[^(]*>)?\s*\(\s*(\w+)\s*:\s*string)re");
  SentNames sent;
  for (const auto& [path, text] : front_end_sources()) {
    std::map<std::string, std::string> helpers;  // parameter -> helper name
    for (std::sregex_iterator it(text.begin(), text.end(), helper), end; it != end; ++it) {
      helpers[(*it)[3]] = (*it)[1];
    }
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const std::smatch& m = *it;
      if (m[1].matched) continue;  // the definition of invoke itself
      if (m[4].matched) {
        sent.names.emplace(m[4], path);
        continue;
      }
      auto found = helpers.find(m[5]);
      if (found == helpers.end()) {
        sent.unresolved.push_back(path.string() + ": invoke(" + m[5].str());
        continue;
      }
      const std::regex use("\\b" + found->second + R"re(\s*(<[^(]*>)?\(\s*"([^"]*)")re");
      for (std::sregex_iterator u(text.begin(), text.end(), use), uend; u != uend; ++u) {
        sent.names.emplace((*u)[2], path);
      }
    }
  }
  return sent;
}

TEST(FrontEndCommands, EveryNameTheFrontEndSendsIsInTheTable) {
  const SentNames sent = sent_names();
  for (const std::string& call : sent.unresolved) {
    ADD_FAILURE() << "a command name this test cannot read: " << call;
  }
  ASSERT_FALSE(sent.names.empty()) << "no invoke call found under " << TARNIX_UI_SOURCES;
  for (const auto& [name, path] : sent.names) {
    // The shell's own plugin commands are answered before the table is asked.
    if (name.starts_with("plugin:")) continue;
    EXPECT_NE(find_command(name), nullptr) << name << " (sent by " << path.string() << ")";
  }
}

}  // namespace
}  // namespace tarnix::app
