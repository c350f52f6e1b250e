#include "tools/diff.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tarnix::tools {
namespace {

using Clock = std::chrono::steady_clock;
using Index = std::ptrdiff_t;

constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";

// The lines of a text, each with its own ending; the last may have none.
struct Lines {
  std::string_view text;
  std::vector<std::size_t> starts;  // line i is [starts[i], starts[i + 1])

  explicit Lines(std::string_view t) : text(t) {
    starts.push_back(0);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t nl = text.find('\n', pos);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      starts.push_back(end);
      pos = end;
    }
  }
  Index size() const { return static_cast<Index>(starts.size()) - 1; }
  std::string_view line(Index i) const {
    const auto at = static_cast<std::size_t>(i);
    return text.substr(starts[at], starts[at + 1] - starts[at]);
  }
};

// Myers' O((N+M)D) line diff in linear space over lines given as numbers
// (equal numbers for equal lines): each box is split at the middle of an
// optimal edit path, found by searching forward from its top left and
// backward from its bottom right at the same time. Once the time is up,
// every box still open is taken as wholly removed and added.
class LineDiff {
 public:
  LineDiff(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
           Clock::time_point deadline)
      : removed(a.size()), added(b.size()), a_(a), b_(b), deadline_(deadline) {}

  void run() {
    Index xoff = 0, xlim = static_cast<Index>(a_.size()), yoff = 0,
          ylim = static_cast<Index>(b_.size());
    trim(xoff, xlim, yoff, ylim);
    if (xoff < xlim && yoff < ylim) {
      // Diagonals k = x - y of every box lie in [xoff - ylim, xlim - yoff];
      // one slot more on each side holds the search's sentinels.
      base_ = ylim - xoff + 1;
      const auto slots = static_cast<std::size_t>(xlim - xoff + ylim - yoff + 3);
      fwd_.assign(slots, 0);
      bwd_.assign(slots, 0);
    }
    compare(xoff, xlim, yoff, ylim);
  }

  std::vector<char> removed;  // per line of a
  std::vector<char> added;    // per line of b

 private:
  static constexpr Index kNone = -1;
  static constexpr Index kNoneBack = std::numeric_limits<Index>::max();

  bool same(Index x, Index y) const {
    return a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)];
  }
  Index& fwd(Index d) { return fwd_[static_cast<std::size_t>(d + base_)]; }
  Index& bwd(Index d) { return bwd_[static_cast<std::size_t>(d + base_)]; }

  void trim(Index& xoff, Index& xlim, Index& yoff, Index& ylim) const {
    while (xoff < xlim && yoff < ylim && same(xoff, yoff)) ++xoff, ++yoff;
    while (xoff < xlim && yoff < ylim && same(xlim - 1, ylim - 1)) --xlim, --ylim;
  }

  void replace(Index xoff, Index xlim, Index yoff, Index ylim) {
    for (Index x = xoff; x < xlim; ++x) removed[static_cast<std::size_t>(x)] = 1;
    for (Index y = yoff; y < ylim; ++y) added[static_cast<std::size_t>(y)] = 1;
  }

  // Each split halves the number of edits, so the depth stays logarithmic.
  void compare(Index xoff, Index xlim, Index yoff, Index ylim) {
    trim(xoff, xlim, yoff, ylim);
    if (xoff == xlim || yoff == ylim || out_of_time_) return replace(xoff, xlim, yoff, ylim);
    Index xmid = 0, ymid = 0;
    if (!middle(xoff, xlim, yoff, ylim, xmid, ymid) || (xmid == xoff && ymid == yoff) ||
        (xmid == xlim && ymid == ylim)) {
      return replace(xoff, xlim, yoff, ylim);
    }
    compare(xoff, xmid, yoff, ymid);
    compare(xmid, xlim, ymid, ylim);
  }

  // A point on an optimal path through the box whose first and last lines
  // differ. False when the time ran out first.
  bool middle(Index xoff, Index xlim, Index yoff, Index ylim, Index& xmid, Index& ymid) {
    const Index dmin = xoff - ylim, dmax = xlim - yoff;
    const Index fmid = xoff - yoff, bmid = xlim - ylim;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fwd(fmid) = xoff;
    bwd(bmid) = xlim;
    const Index most = (xlim - xoff) + (ylim - yoff);
    for (Index cost = 1; cost <= most; ++cost) {
      if (fmin > dmin) {
        fwd(--fmin - 1) = kNone;
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        fwd(++fmax + 1) = kNone;
      } else {
        --fmax;
      }
      for (Index d = fmax; d >= fmin; d -= 2) {
        // Furthest x on diagonal d: one step right from d - 1 or down from
        // d + 1, whichever stays inside the box and gets further.
        const Index from_left = fwd(d - 1), from_above = fwd(d + 1);
        Index x = kNone;
        if (from_left != kNone && from_left < xlim) x = from_left + 1;
        if (from_above != kNone && from_above - d <= ylim && from_above > x) x = from_above;
        if (x == kNone) {
          fwd(d) = kNone;
          continue;
        }
        Index y = x - d;
        while (x < xlim && y < ylim && same(x, y)) ++x, ++y;
        fwd(d) = x;
        if (odd && bmin <= d && d <= bmax && bwd(d) <= x) {
          xmid = x;
          ymid = y;
          return true;
        }
      }

      if (bmin > dmin) {
        bwd(--bmin - 1) = kNoneBack;
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        bwd(++bmax + 1) = kNoneBack;
      } else {
        --bmax;
      }
      for (Index d = bmax; d >= bmin; d -= 2) {
        // Smallest x on diagonal d: one step up from d - 1 or left from
        // d + 1, whichever stays inside the box and gets further.
        const Index from_below = bwd(d - 1), from_right = bwd(d + 1);
        Index x = kNoneBack;
        if (from_right != kNoneBack && from_right > xoff) x = from_right - 1;
        if (from_below != kNoneBack && from_below - d >= yoff && from_below < x) x = from_below;
        if (x == kNoneBack) {
          bwd(d) = kNoneBack;
          continue;
        }
        Index y = x - d;
        while (x > xoff && y > yoff && same(x - 1, y - 1)) --x, --y;
        bwd(d) = x;
        if (!odd && fmin <= d && d <= fmax && fwd(d) != kNone && x <= fwd(d)) {
          xmid = x;
          ymid = y;
          return true;
        }
      }

      if (Clock::now() >= deadline_) {
        out_of_time_ = true;
        return false;
      }
    }
    return false;
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  Clock::time_point deadline_;
  bool out_of_time_ = false;
  Index base_ = 0;
  std::vector<Index> fwd_;
  std::vector<Index> bwd_;
};

// The lines of one side that also occur on the other, as numbers shared by
// equal lines, with where each came from.
struct Kept {
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> origin;
};

// Which lines of `a` are removed and which of `b` added. A line that occurs
// nowhere on the other side can be on no common subsequence, so such lines
// are marked first and only the rest go to the comparison: a rewrite costs
// linear time, and the diff stays minimal.
std::pair<std::vector<char>, std::vector<char>> changed_lines(const Lines& a, const Lines& b,
                                                              Clock::time_point deadline) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  numbers.reserve(static_cast<std::size_t>(a.size() + b.size()));
  std::vector<std::uint32_t> ids_a(static_cast<std::size_t>(a.size()));
  std::vector<std::uint32_t> ids_b(static_cast<std::size_t>(b.size()));
  std::vector<char> in_a, in_b;  // per number
  const auto number = [&](std::string_view line) {
    const auto [it, fresh] = numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size()));
    if (fresh) {
      in_a.push_back(0);
      in_b.push_back(0);
    }
    return it->second;
  };
  for (Index i = 0; i < a.size(); ++i) {
    const auto id = number(a.line(i));
    ids_a[static_cast<std::size_t>(i)] = id;
    in_a[id] = 1;
  }
  for (Index j = 0; j < b.size(); ++j) {
    const auto id = number(b.line(j));
    ids_b[static_cast<std::size_t>(j)] = id;
    in_b[id] = 1;
  }

  std::vector<char> removed(ids_a.size()), added(ids_b.size());
  const auto keep = [](const std::vector<std::uint32_t>& ids, const std::vector<char>& other,
                       std::vector<char>& marks) {
    Kept kept;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (other[ids[i]]) {
        kept.ids.push_back(ids[i]);
        kept.origin.push_back(i);
      } else {
        marks[i] = 1;
      }
    }
    return kept;
  };
  const Kept ka = keep(ids_a, in_b, removed);
  const Kept kb = keep(ids_b, in_a, added);
  LineDiff diff(ka.ids, kb.ids, deadline);
  diff.run();
  for (std::size_t i = 0; i < ka.ids.size(); ++i)
    if (diff.removed[i]) removed[ka.origin[i]] = 1;
  for (std::size_t j = 0; j < kb.ids.size(); ++j)
    if (diff.added[j]) added[kb.origin[j]] = 1;
  return {std::move(removed), std::move(added)};
}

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
  static constexpr std::size_t kKeep = kDiffTextLimit + 4;
  std::string text_;
};

// A run of changed lines: old lines [i0, i1) removed, new lines [j0, j1) added.
struct Group {
  Index i0, i1, j0, j1;
};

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

  const Lines a(before), b(after);
  const auto [removed, added] = changed_lines(a, b, deadline);
  for (char r : removed) summary.removed += r ? 1 : 0;
  for (char r : added) summary.added += r ? 1 : 0;

  const std::vector<Group> groups = change_groups(removed, added);
  CappedText out;
  out.put(fmt::format("--- {}\n+++ {}\n", path, path));
  const Index n = a.size();
  for (std::size_t first = 0; first < groups.size() && !out.full();) {
    std::size_t last = first;
    while (last + 1 < groups.size() &&
           groups[last + 1].i0 - groups[last].i1 <= static_cast<Index>(2 * kDiffContextLines)) {
      ++last;
    }
    const Group& g0 = groups[first];
    const Group& g1 = groups[last];
    const Index old_start = std::max<Index>(0, g0.i0 - static_cast<Index>(kDiffContextLines));
    const Index old_end = std::min<Index>(n, g1.i1 + static_cast<Index>(kDiffContextLines));
    const Index new_start = g0.j0 - (g0.i0 - old_start);
    const Index new_end = g1.j1 + (old_end - g1.i1);
    out.put(fmt::format("@@ -{} +{} @@\n", range_text(old_start, old_end - old_start),
                        range_text(new_start, new_end - new_start)));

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
