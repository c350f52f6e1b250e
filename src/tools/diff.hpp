#pragma once
// Line diffs in unified form, as shown in approval questions, transcript
// previews and the git view.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnix::tools {

struct DiffSummary {
  std::string diff;    // unified diff, possibly shortened
  uint64_t added = 0;  // inserted lines, counted over the whole diff
  uint64_t removed = 0;
  bool operator==(const DiffSummary&) const = default;
};

inline constexpr std::size_t kDiffTextLimit = 40'000;
inline constexpr std::string_view kDiffShortened = "\n... diff shortened ...\n";
inline constexpr std::chrono::seconds kDiffTimeLimit{2};
inline constexpr std::size_t kDiffContextLines = 3;

// The unified diff of `before` against `after`, with `path` in both header
// lines, kDiffContextLines lines of context and hunks merged across at most
// twice that many unchanged lines. Lines keep their endings and compare byte for byte. Equal texts
// give an empty diff.
DiffSummary diff_text(std::string_view path, std::string_view before, std::string_view after);

// The same with another time budget. Once it is spent, the parts still being
// compared are shown as wholly removed and added: the diff stays correct but
// may not be minimal.
DiffSummary diff_text(std::string_view path, std::string_view before, std::string_view after,
                      std::chrono::steady_clock::duration time_limit);

}  // namespace tarnix::tools
