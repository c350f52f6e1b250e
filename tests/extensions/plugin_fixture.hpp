#pragma once
// What the plugin tests of each system share: a result's error text and a
// folder's sorted entry names.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnix::testing {

using Names = std::vector<std::string>;

inline std::string error_of(const auto& result) {
  return result ? "" : result.error().message;
}

inline Names folder_names(const std::filesystem::path& folder) {
  Names out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarnix::testing
