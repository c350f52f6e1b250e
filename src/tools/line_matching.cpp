#include "tools/line_matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace tarnix::tools {
namespace {

using Clock = std::chrono::steady_clock;
using Index = std::ptrdiff_t;

// The least cost bound of a box's search. A comparison of fewer lines than
// this never reaches it, so it is always exact.
constexpr Index kMinCostBound = 4096;

// Myers' O((N+M)D) line diff in linear space over lines given as numbers
// (equal numbers for equal lines): each box is split at the middle of an
// optimal edit path, found by searching forward from its top left and
// backward from its bottom right at the same time. A box whose search
// passes the cost bound is split at the furthest point either search has
// reached instead, which keeps the time near N * bound; a box of fewer edits
// than the bound is always split exactly. Once the time is up, every box
// still open is taken as wholly removed and added. Positions are stored as
// Pos, 32 bits where they fit: the search walks these arrays, and narrower
// entries keep more of them in the cache.
template <typename Pos>
class LineDiff {
 public:
  LineDiff(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
           Clock::time_point deadline)
      : removed(a.size()),
        added(b.size()),
        a_(a),
        b_(b),
        deadline_(deadline),
        bound_(cost_bound(a.size() + b.size())) {}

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
  static constexpr Index kNoneBack = std::numeric_limits<Pos>::max();

  // 4096, or about the square root of the lines compared when that is more.
  static Index cost_bound(std::size_t lines) {
    Index bound = 1;
    for (std::size_t n = lines; n != 0; n >>= 2) bound <<= 1;
    return std::max<Index>(bound, kMinCostBound);
  }

  bool same(Index x, Index y) const {
    return a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)];
  }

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
    // Local copies: the compiler cannot tell that the writes to the search
    // arrays leave the line numbers alone.
    const std::uint32_t* const a = a_.data();
    const std::uint32_t* const b = b_.data();
    Pos* const fd = fwd_.data() + base_;
    Pos* const bd = bwd_.data() + base_;
    const Index dmin = xoff - ylim, dmax = xlim - yoff;
    const Index fmid = xoff - yoff, bmid = xlim - ylim;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fd[fmid] = static_cast<Pos>(xoff);
    bd[bmid] = static_cast<Pos>(xlim);
    const Index most = (xlim - xoff) + (ylim - yoff);
    for (Index cost = 1; cost <= most; ++cost) {
      if (fmin > dmin) {
        fd[--fmin - 1] = static_cast<Pos>(kNone);
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        fd[++fmax + 1] = static_cast<Pos>(kNone);
      } else {
        --fmax;
      }
      for (Index d = fmax; d >= fmin; d -= 2) {
        // Furthest x on diagonal d: one step right from d - 1 or down from
        // d + 1, whichever stays inside the box and gets further.
        const Index from_left = fd[d - 1], from_above = fd[d + 1];
        Index x = kNone;
        if (from_left != kNone && from_left < xlim) x = from_left + 1;
        if (from_above != kNone && from_above - d <= ylim && from_above > x) x = from_above;
        if (x == kNone) {
          fd[d] = static_cast<Pos>(kNone);
          continue;
        }
        Index y = x - d;
        while (x < xlim && y < ylim && a[x] == b[y]) ++x, ++y;
        fd[d] = static_cast<Pos>(x);
        if (odd && bmin <= d && d <= bmax && bd[d] <= x) {
          xmid = x;
          ymid = y;
          return true;
        }
      }

      if (bmin > dmin) {
        bd[--bmin - 1] = static_cast<Pos>(kNoneBack);
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        bd[++bmax + 1] = static_cast<Pos>(kNoneBack);
      } else {
        --bmax;
      }
      for (Index d = bmax; d >= bmin; d -= 2) {
        // Smallest x on diagonal d: one step up from d - 1 or left from
        // d + 1, whichever stays inside the box and gets further.
        const Index from_below = bd[d - 1], from_right = bd[d + 1];
        Index x = kNoneBack;
        if (from_right != kNoneBack && from_right > xoff) x = from_right - 1;
        if (from_below != kNoneBack && from_below - d >= yoff && from_below < x) x = from_below;
        if (x == kNoneBack) {
          bd[d] = static_cast<Pos>(kNoneBack);
          continue;
        }
        Index y = x - d;
        while (x > xoff && y > yoff && a[x - 1] == b[y - 1]) --x, --y;
        bd[d] = static_cast<Pos>(x);
        if (!odd && fmin <= d && d <= fmax && fd[d] != kNone && x <= fd[d]) {
          xmid = x;
          ymid = y;
          return true;
        }
      }

      if (cost >= bound_)
        return furthest(fmin, fmax, bmin, bmax, xoff, xlim, yoff, ylim, xmid, ymid);
      if (Clock::now() >= deadline_) {
        out_of_time_ = true;
        return false;
      }
    }
    return false;
  }

  // The point, of those the two searches reached, that lies furthest from
  // where its own search began; false when neither got off its corner.
  bool furthest(Index fmin, Index fmax, Index bmin, Index bmax, Index xoff, Index xlim, Index yoff,
                Index ylim, Index& xmid, Index& ymid) {
    const Pos* const fd = fwd_.data() + base_;
    const Pos* const bd = bwd_.data() + base_;
    Index fx = kNone, fsum = kNone;
    for (Index d = fmax; d >= fmin; d -= 2) {
      const Index x = fd[d];
      if (x != kNone && 2 * x - d > fsum) fsum = 2 * x - d, fx = x;
    }
    Index bx = kNoneBack, bsum = kNoneBack;
    for (Index d = bmax; d >= bmin; d -= 2) {
      const Index x = bd[d];
      if (x != kNoneBack && 2 * x - d < bsum) bsum = 2 * x - d, bx = x;
    }
    const Index fgain = fsum == kNone || fsum == xlim + ylim ? 0 : fsum - (xoff + yoff);
    const Index bgain = bsum == kNoneBack || bsum == xoff + yoff ? 0 : (xlim + ylim) - bsum;
    if (fgain <= 0 && bgain <= 0) return false;
    if (fgain >= bgain) {
      xmid = fx;
      ymid = fsum - fx;
    } else {
      xmid = bx;
      ymid = bsum - bx;
    }
    return true;
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  Clock::time_point deadline_;
  Index bound_;
  bool out_of_time_ = false;
  Index base_ = 0;
  std::vector<Pos> fwd_;
  std::vector<Pos> bwd_;
};

// What becomes of a line before the comparison.
enum class Mark : char { compare, unmatched, frequent };

// How often a line must occur on the other side to count as frequent: 5
// for short texts, growing with the square root of the length.
std::size_t frequent_count(std::size_t lines) {
  std::size_t count = 5;
  for (std::size_t n = lines / 64; (n >>= 2) != 0;) count *= 2;
  return count;
}

// Lines of a run that stay in the comparison: those near its ends (until
// three unmatched lines in a row, or an unmatched one eight lines in), so
// that the common text on either side can still reach into it.
void keep_run_edges(std::vector<Mark>& marks, std::size_t first, std::size_t last, bool forward) {
  const std::size_t length = last - first + 1;
  std::size_t in_a_row = 0;
  for (std::size_t k = 0; k < length; ++k) {
    Mark& m = marks[forward ? first + k : last - k];
    if (k >= 8 && m == Mark::unmatched) break;
    if (m == Mark::frequent) {
      m = Mark::compare;
      in_a_row = 0;
    } else if (m == Mark::compare) {
      in_a_row = 0;
    } else if (++in_a_row == 3) {
      break;
    }
  }
}

// A frequent line is left out of the comparison only inside a run of lines
// that are all unmatched or frequent, begins and ends with an unmatched one,
// and is at most a quarter frequent lines: such lines match some line far
// away rather than anything near, and following them only costs time. A
// long row of frequent lines inside the run stays, as do those near its ends.
void settle_frequent(std::vector<Mark>& marks) {
  const std::size_t n = marks.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (marks[i] == Mark::frequent) {
      marks[i] = Mark::compare;
      continue;
    }
    if (marks[i] != Mark::unmatched) continue;
    std::size_t j = i, frequent = 0;
    for (; j < n && marks[j] != Mark::compare; ++j) frequent += marks[j] == Mark::frequent;
    while (marks[j - 1] == Mark::frequent) marks[--j] = Mark::compare, --frequent;
    const std::size_t length = j - i;
    if (frequent * 4 > length) {
      for (std::size_t k = i; k < j; ++k)
        if (marks[k] == Mark::frequent) marks[k] = Mark::compare;
    } else {
      const std::size_t row_stands =
          std::max<std::size_t>(2, 1 + static_cast<std::size_t>(std::sqrt(length / 16.0)));
      for (std::size_t k = i; k < j;) {
        std::size_t row = k;
        while (row < j && marks[row] == Mark::frequent) ++row;
        if (row - k >= row_stands)
          for (std::size_t r = k; r < row; ++r) marks[r] = Mark::compare;
        k = row == k ? k + 1 : row;
      }
      keep_run_edges(marks, i, j - 1, true);
      keep_run_edges(marks, i, j - 1, false);
    }
    i = j - 1;
  }
}

// Which lines of `a` are removed and which of `b` added. A line that occurs
// nowhere on the other side can be on no common subsequence, so such lines
// are marked first and only the rest go to the comparison: a rewrite costs
// linear time, and the diff stays minimal. When more lines are left than a
// search could ever need to bound, frequent lines amid unmatched ones are
// marked too (see settle_frequent), which keeps a rewrite that kept blank
// lines and braces near-linear; shorter comparisons stay exact.
}  // namespace

std::pair<std::vector<char>, std::vector<char>> changed_lines(const DiffLines& a,
                                                              const DiffLines& b,
                                                              Clock::time_point deadline) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  numbers.reserve(static_cast<std::size_t>(a.size() + b.size()));
  std::vector<std::uint32_t> ids_a(static_cast<std::size_t>(a.size()));
  std::vector<std::uint32_t> ids_b(static_cast<std::size_t>(b.size()));
  std::vector<std::uint32_t> count_a, count_b;  // per number
  const auto number = [&](std::string_view line) {
    const auto [it, fresh] = numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size()));
    if (fresh) {
      count_a.push_back(0);
      count_b.push_back(0);
    }
    return it->second;
  };
  for (Index i = 0; i < a.size(); ++i) {
    const auto id = number(a.line(i));
    ids_a[static_cast<std::size_t>(i)] = id;
    ++count_a[id];
  }
  for (Index j = 0; j < b.size(); ++j) {
    const auto id = number(b.line(j));
    ids_b[static_cast<std::size_t>(j)] = id;
    ++count_b[id];
  }

  const auto mark = [](const std::vector<std::uint32_t>& ids,
                       const std::vector<std::uint32_t>& other, std::size_t& compared) {
    const std::size_t frequent = frequent_count(ids.size());
    std::vector<Mark> marks(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::uint32_t matches = other[ids[i]];
      marks[i] = matches == 0         ? Mark::unmatched
                 : matches > frequent ? Mark::frequent
                                      : Mark::compare;
      compared += matches != 0;
    }
    return marks;
  };
  std::size_t compared = 0;
  std::vector<Mark> marks_a = mark(ids_a, count_b, compared);
  std::vector<Mark> marks_b = mark(ids_b, count_a, compared);
  const bool exact = compared <= static_cast<std::size_t>(kMinCostBound);
  for (auto* marks : {&marks_a, &marks_b}) {
    if (exact) {
      for (Mark& m : *marks)
        if (m == Mark::frequent) m = Mark::compare;
    } else {
      settle_frequent(*marks);
    }
  }

  // The lines that go to the comparison, with where each came from.
  struct Kept {
    std::vector<std::uint32_t> ids;
    std::vector<std::size_t> origin;
  };
  std::vector<char> removed(ids_a.size()), added(ids_b.size());
  const auto keep = [](const std::vector<std::uint32_t>& ids, const std::vector<Mark>& marks,
                       std::vector<char>& changed) {
    Kept kept;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (marks[i] == Mark::compare) {
        kept.ids.push_back(ids[i]);
        kept.origin.push_back(i);
      } else {
        changed[i] = 1;
      }
    }
    return kept;
  };
  const Kept ka = keep(ids_a, marks_a, removed);
  const Kept kb = keep(ids_b, marks_b, added);
  const auto compare = [&](auto diff) {
    diff.run();
    for (std::size_t i = 0; i < ka.ids.size(); ++i)
      if (diff.removed[i]) removed[ka.origin[i]] = 1;
    for (std::size_t j = 0; j < kb.ids.size(); ++j)
      if (diff.added[j]) added[kb.origin[j]] = 1;
  };
  // Positions run from -1 to the line count, and one more value marks none.
  if (ka.ids.size() + kb.ids.size() < std::numeric_limits<std::int32_t>::max() - 4) {
    compare(LineDiff<std::int32_t>(ka.ids, kb.ids, deadline));
  } else {
    compare(LineDiff<Index>(ka.ids, kb.ids, deadline));
  }
  return {std::move(removed), std::move(added)};
}

}  // namespace tarnix::tools
