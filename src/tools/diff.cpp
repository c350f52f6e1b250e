/*
 * Builds a unified diff in stages that each feed the next. changed_lines flags removed and added
 * lines under a deadline, change_groups turns the flags into runs, and diff_text joins nearby runs
 * into hunks and writes them with context. The output goes through CappedText, which stops growing
 * just past the size limit, and the hunk loops check it to end early. The line counts come from
 * the flags, so shortening the text does not change them.
 */
#include "tools/diff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "tools/line_matching.hpp"

namespace tarnix::tools {
namespace {

using Clock = std::chrono::steady_clock;
using Index = std::ptrdiff_t;

constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// The diff text, kept only up to a few bytes past the limit: enough to find
// the character boundary at the cut.
class CappedText {
 public:
  void put(std::string_view s) {
    if (text_.size() >= kKeep) return;
    text_.append(s.substr(0, kKeep - text_.size()));
  }
  bool full() const { return text_.size() >= kKeep; }
  std::string finish() && {
    if (text_.size() <= kDiffTextLimit) return std::move(text_);
    std::string out(base::cut_bytes(text_, kDiffTextLimit));
    out.append(kDiffShortened);
    return out;
  }

 private:
  // The slack lets finish() tell an overlong text from one of exactly kDiffTextLimit bytes; a
  // UTF-8 character takes at most 4 bytes.
  static constexpr std::size_t kKeep = kDiffTextLimit + 4;
  std::string text_;
};

// A run of changed lines: old lines [i0, i1) removed, new lines [j0, j1) added.
struct Group {
  Index i0, i1, j0, j1;
};

// Unflagged lines pair up, so both cursors step over them together; this needs equally many
// unflagged entries in each vector. With removed {0,1,0} and added {0,1,1,0} the result is one
// group {1,2,1,3}.
std::vector<Group> change_groups(const std::vector<char>& removed, const std::vector<char>& added) {
  std::vector<Group> groups;
  const auto n = static_cast<Index>(removed.size()), m = static_cast<Index>(added.size());
  Index i = 0, j = 0;
  while (i < n || j < m) {
    const bool changed = (i < n && removed[static_cast<std::size_t>(i)]) ||
                         (j < m && added[static_cast<std::size_t>(j)]);
    if (!changed) {
      ++i, ++j;
      continue;
    }
    Group g{i, i, j, j};
    while (i < n && removed[static_cast<std::size_t>(i)]) ++i;
    while (j < m && added[static_cast<std::size_t>(j)]) ++j;
    g.i1 = i;
    g.j1 = j;
    groups.push_back(g);
  }
  return groups;
}

// "start,count", "start" for one line, "before,0" for none.
std::string range_text(Index start, Index count) {
  // start counts from 0, so as it stands it is the 1-based number of the line before; an insertion
  // into an empty text gives "0,0".
  if (count == 0) return fmt::format("{},0", start);
  if (count == 1) return fmt::format("{}", start + 1);
  return fmt::format("{},{}", start + 1, count);
}

void put_line(CappedText& out, char sign, std::string_view line) {
  out.put(std::string_view(&sign, 1));
  out.put(line);
  if (!line.ends_with('\n')) {
    out.put("\n");
    out.put(kNoNewline);
  }
}

Clock::time_point deadline_after(Clock::duration limit) {
  const Clock::time_point now = Clock::now();
  if (limit <= Clock::duration::zero()) return now;
  // Compares with the room left, since adding a huge limit to now would overflow the clock's
  // count.
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

}  // namespace

DiffSummary diff_text(std::string_view path, std::string_view before, std::string_view after) {
  return diff_text(path, before, after, kDiffTimeLimit);
}

DiffSummary diff_text(std::string_view path, std::string_view before, std::string_view after,
                      Clock::duration time_limit) {
  const Clock::time_point deadline = deadline_after(time_limit);
  DiffSummary summary;
  if (before == after) return summary;

  const DiffLines a(before), b(after);
  const auto [removed, added] = changed_lines(a, b, deadline);
  for (char r : removed) summary.removed += r ? 1 : 0;
  for (char r : added) summary.added += r ? 1 : 0;

  const std::vector<Group> groups = change_groups(removed, added);
  CappedText out;
  out.put(fmt::format("--- {}\n+++ {}\n", path, path));
  const Index n = a.size();
  for (std::size_t first = 0; first < groups.size() && !out.full();) {
    // With 3 lines of context, a gap of 6 unchanged lines would be shown whole anyway, so the
    // groups share a hunk; a gap of 7 starts a new one.
    std::size_t last = first;
    while (last + 1 < groups.size() &&
           groups[last + 1].i0 - groups[last].i1 <= static_cast<Index>(2 * kDiffContextLines)) {
      ++last;
    }
    const Group& g0 = groups[first];
    const Group& g1 = groups[last];
    const Index old_start = std::max<Index>(0, g0.i0 - static_cast<Index>(kDiffContextLines));
    const Index old_end = std::min<Index>(n, g1.i1 + static_cast<Index>(kDiffContextLines));
    // Context lines are the same in both texts, so the new range extends as far as the old one:
    // with i0 = 10 and j0 = 12, old_start is 7 and new_start is 12 - 3 = 9.
    const Index new_start = g0.j0 - (g0.i0 - old_start);
    const Index new_end = g1.j1 + (old_end - g1.i1);
    out.put(fmt::format("@@ -{} +{} @@\n", range_text(old_start, old_end - old_start),
                        range_text(new_start, new_end - new_start)));

    // i carries on across the groups, so the unchanged lines between two merged groups are written
    // as the later one's leading context.
    Index i = old_start;
    for (std::size_t k = first; k <= last && !out.full(); ++k) {
      const Group& g = groups[k];
      for (; i < g.i0; ++i) put_line(out, ' ', a.line(i));
      for (; i < g.i1; ++i) put_line(out, '-', a.line(i));
      for (Index j = g.j0; j < g.j1; ++j) put_line(out, '+', b.line(j));
    }
    for (; i < old_end && !out.full(); ++i) put_line(out, ' ', a.line(i));
    first = last + 1;
  }
  summary.diff = std::move(out).finish();
  return summary;
}

}  // namespace tarnix::tools
