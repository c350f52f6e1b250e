/*
 * Holds tools::diff_text to its exact output in fixed cases. For generated pairs, apply_patch
 * rebuilds the new text from the old one and the diff, and lcs_length gives the smallest possible
 * number of changed lines to compare the counts with. Tests that pass a time budget leave out that
 * minimum and check what must still be true of a shortened search. The generators share the seeded
 * rng of their test, so adding or moving a draw changes the texts that follow.
 */
#include "tools/diff.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace tools = tarnix::tools;
using namespace std::chrono_literals;

namespace {

// Each piece keeps its line feed, so the pieces joined give the text back and a last "b" stays
// distinct from "b\n". Empty text gives no lines at all.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

// One range of a hunk header: "s", "s,c".
bool parse_range(std::string_view s, std::size_t& start, std::size_t& count) {
  const std::size_t comma = s.find(',');
  auto number = [](std::string_view t, std::size_t& out) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size() && !t.empty();
  };
  if (comma == std::string_view::npos) {
    // A range without a count covers one line: "@@ -1 +1 @@" means start 1, count 1 on both sides.
    count = 1;
    return number(s, start);
  }
  return number(s.substr(0, comma), start) && number(s.substr(comma + 1), count);
}

// Applies a unified diff as diff_text writes it to `old_text`; nothing when
// the diff does not fit the text or its own hunk headers.
std::optional<std::string> apply_patch(std::string_view old_text, std::string_view patch,
                                       std::string_view path) {
  if (patch.empty()) return std::string(old_text);
  const std::vector<std::string> old_lines = split_lines(old_text);
  std::vector<std::string> records = split_lines(patch);
  const std::string header = "--- " + std::string(path) + "\n+++ " + std::string(path) + "\n";
  if (records.size() < 2 || records[0] + records[1] != header) return std::nullopt;

  // A marker line takes the line ending off the record before it.
  std::vector<std::string> body;
  for (std::size_t r = 2; r < records.size(); ++r) {
    // Text lines in a hunk have a sign in front, so one with these same words is not taken for the
    // marker.
    if (records[r] == "\\ No newline at end of file\n") {
      // A record needs at least a sign and a line feed, so the pop never leaves one empty. A
      // second marker in a row fails, since the first already took the line feed.
      if (body.empty() || body.back().size() < 2 || !body.back().ends_with('\n')) {
        return std::nullopt;
      }
      body.back().pop_back();
    } else {
      body.push_back(records[r]);
    }
  }

  std::string out;
  std::size_t pos = 0;
  for (std::size_t r = 0; r < body.size();) {
    const std::string& h = body[r++];
    if (!h.starts_with("@@ -") || !h.ends_with(" @@\n")) return std::nullopt;
    // Drops four bytes at each end: "@@ -1,2 +1,3 @@\n" leaves "1,2 +1,3".
    const std::string_view inner = std::string_view(h).substr(4, h.size() - 8);
    const std::size_t plus = inner.find(" +");
    if (plus == std::string_view::npos) return std::nullopt;
    std::size_t os = 0, oc = 0, ns = 0, nc = 0;
    if (!parse_range(inner.substr(0, plus), os, oc) ||
        !parse_range(inner.substr(plus + 2), ns, nc)) {
      return std::nullopt;
    }
    // Turns a start into the number of lines before the hunk. Starts count from one, but an empty
    // range names the line it follows: "-10,7" gives 9 and "-0,0" gives 0. A start of 0 with a
    // count above zero wraps to a huge value, which the checks below refuse.
    const std::size_t old_at = oc == 0 ? os : os - 1;
    const std::size_t new_at = nc == 0 ? ns : ns - 1;
    if (old_at < pos || old_at > old_lines.size()) return std::nullopt;
    for (; pos < old_at; ++pos) out += old_lines[pos];
    // The text built so far must have exactly the lines that the header places before the hunk on
    // the new side.
    if (split_lines(out).size() != new_at) return std::nullopt;
    std::size_t used_old = 0, made_new = 0;
    // Records are not empty and text records begin with their sign, so "@@" at the start marks the
    // next header.
    for (; r < body.size() && !body[r].starts_with("@@"); ++r) {
      const char sign = body[r][0];
      const std::string line = body[r].substr(1);
      if (sign == '+') {
        out += line;
        ++made_new;
        continue;
      }
      // Context and removed lines are compared with their endings, so "-a\n" fits neither an old
      // "a\r\n" nor a final "a".
      if ((sign != ' ' && sign != '-') || pos >= old_lines.size() || old_lines[pos] != line) {
        return std::nullopt;
      }
      ++pos;
      ++used_old;
      if (sign == ' ') {
        out += line;
        ++made_new;
      }
    }
    if (used_old != oc || made_new != nc) return std::nullopt;
  }
  for (; pos < old_lines.size(); ++pos) out += old_lines[pos];
  return out;
}

// Keeps two rows of the usual table. After the swap prev is the row for i - 1, while row holds
// stale values that are overwritten from column 1 on; column 0 stays 0 in both. Time grows with
// the product of the sizes.
std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::swap(row, prev);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
  }
  return row[b.size()];
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
  return s;
}

struct FormatCase {
  const char* name;
  std::string before, after, diff;
  uint64_t added, removed;
};

TEST(DiffText, Format) {
  std::string lines20 = numbered(1, 20);
  auto with = [&](std::initializer_list<std::pair<std::string, std::string>> swaps) {
    std::string s = lines20;
    // The line feeds around the name keep "5" from matching "15", and the + 1 steps over the one
    // in front. The name has to be in the text: for one not found, npos + 1 wraps to 0.
    for (const auto& [from, to] : swaps) s.replace(s.find("\n" + from + "\n") + 1, from.size(), to);
    return s;
  };
  const FormatCase cases[] = {
      {"equal empty", "", "", "", 0, 0},
      {"equal", "a\nb\n", "a\nb\n", "", 0, 0},
      {"new file", "", "a\nb\n", "--- f\n+++ f\n@@ -0,0 +1,2 @@\n+a\n+b\n", 2, 0},
      {"all removed", "a\nb\n", "", "--- f\n+++ f\n@@ -1,2 +0,0 @@\n-a\n-b\n", 0, 2},
      {"only line without newline", "a", "b",
       "--- f\n+++ f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"
       "\\ No newline at end of file\n",
       1, 1},
      {"final newline added", "a\nb", "a\nb\n",
       "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n", 1, 1},
      {"crlf against lf", "a\r\n", "a\n", "--- f\n+++ f\n@@ -1 +1 @@\n-a\r\n+a\n", 1, 1},
      {"insert", "a\nb\n", "a\nx\nb\n", "--- f\n+++ f\n@@ -1,2 +1,3 @@\n a\n+x\n b\n", 1, 0},
      {"gap of six joins", lines20, with({{"5", "five"}, {"12", "twelve"}}),
       "--- f\n+++ f\n@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n 10\n 11\n"
       "-12\n+twelve\n 13\n 14\n 15\n",
       2, 2},
      {"gap of seven splits", lines20, with({{"5", "five"}, {"13", "thirteen"}}),
       "--- f\n+++ f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
       "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+thirteen\n 14\n 15\n 16\n",
       2, 2},
      {"at both ends", numbered(1, 9), "zero\n" + numbered(2, 8) + "nine\n",
       "--- f\n+++ f\n@@ -1,4 +1,4 @@\n-1\n+zero\n 2\n 3\n 4\n@@ -6,4 +6,4 @@\n 6\n 7\n 8\n-9\n"
       "+nine\n",
       2, 2},
      {"one context line at the end removed", "a\nb\n", "a\n",
       "--- f\n+++ f\n@@ -1,2 +1 @@\n a\n-b\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tools::DiffSummary got = tools::diff_text("f", c.before, c.after);
    EXPECT_EQ(got.diff, c.diff);
    EXPECT_EQ(got.added, c.added);
    EXPECT_EQ(got.removed, c.removed);
  }
}

// A new file of "€" lines, with `pad` ASCII bytes in front so that byte
// 40,000 of the diff falls at each place inside a character.
TEST(DiffText, LongDiffIsCutAtACharacterBoundary) {
  for (std::size_t pad = 0; pad < 3; ++pad) {
    SCOPED_TRACE(pad);
    std::string after(pad, 'x');
    // Each line takes eight bytes in the diff: the sign, two characters of three bytes and the
    // line feed. So 5,000 lines fill 40,000 bytes and the headers come on top.
    for (int i = 0; i < 5000; ++i) after += "\xE2\x82\xAC\xE2\x82\xAC\n";
    const std::string full = "--- p\n+++ p\n@@ -0,0 +1,5000 @@\n+" + [&] {
      std::string s = after;
      // The search resumes at at + 2 to pass the sign just inserted. The last line feed gets none,
      // and the first line's sign is already in the header string.
      for (std::size_t at = s.find('\n'); at + 1 < s.size(); at = s.find('\n', at + 2)) {
        s.insert(at + 1, "+");
      }
      return s;
    }();
    ASSERT_GT(full.size(), tools::kDiffTextLimit);
    const tools::DiffSummary got = tools::diff_text("p", "", after);
    EXPECT_EQ(got.added, 5000u);
    EXPECT_EQ(got.removed, 0u);
    ASSERT_TRUE(got.diff.ends_with("\n... diff shortened ...\n"));
    const std::string kept = got.diff.substr(0, got.diff.size() - tools::kDiffShortened.size());
    EXPECT_LE(kept.size(), tools::kDiffTextLimit);
    // Stepping back to the start of a three-byte character gives up two bytes at most.
    EXPECT_GT(kept.size(), tools::kDiffTextLimit - 3);
    EXPECT_EQ(kept, full.substr(0, kept.size()));
    EXPECT_TRUE(tarnix::is_valid_utf8(kept));
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the first byte left out must begin
    // a new one.
    EXPECT_NE(static_cast<unsigned char>(full[kept.size()]) & 0xC0, 0x80u);
  }
}

TEST(DiffText, DiffOfExactlyTheLimitIsNotCut) {
  const std::string head = "--- p\n+++ p\n@@ -0,0 +1 @@\n+";
  const std::string after(tools::kDiffTextLimit - head.size() - 1, 'y');
  const std::string line = after + "\n";
  const tools::DiffSummary got = tools::diff_text("p", "", line);
  EXPECT_EQ(got.diff, head + line);
}

// Texts made of few distinct lines, so that they share much and differ in
// many places; some end without a line feed.
std::string random_text(std::mt19937& rng, std::size_t max_lines) {
  static const char* const kLines[] = {"a\n", "b\n", "c\n", "a\r\n", "\n", "d\xC3\xA9\n", "e\n"};
  std::uniform_int_distribution<std::size_t> count(0, max_lines), pick(0, std::size(kLines) - 1);
  std::string s;
  for (std::size_t n = count(rng); n > 0; --n) s += kLines[pick(rng)];
  if (rng() % 4 == 0) s += "tail";
  return s;
}

// Makes up to five edits. A position equal to lines.size() appends on an insert and does nothing
// in the other two cases. A line inserted after an unfinished "tail" joins it as "tailnew\n", so
// callers split the result afresh.
std::string mutate(std::mt19937& rng, const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  for (int edits = static_cast<int>(rng() % 6); edits > 0; --edits) {
    const std::size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
    switch (rng() % 3) {
      case 0:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "new\n");
        break;
      case 1:
        if (at < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      default:
        if (at < lines.size()) lines[at] = "changed\n";
    }
  }
  std::string out;
  for (const auto& l : lines) out += l;
  if (!out.empty() && rng() % 5 == 0) out.pop_back();
  return out;
}

// The diff must be made for the path "t.txt" and not be cut at the size limit, or it cannot be
// applied here. The ASSERT leaves this helper, not the calling test.
void expect_round_trip(const std::string& before, const std::string& after,
                       const tools::DiffSummary& got) {
  const auto rebuilt = apply_patch(before, got.diff, "t.txt");
  ASSERT_TRUE(rebuilt.has_value()) << got.diff;
  EXPECT_EQ(*rebuilt, after) << got.diff;
  uint64_t plus = 0, minus = 0;
  for (const auto& line : split_lines(got.diff)) {
    // Skips the two file header lines. A changed line whose own text starts with "++ " or "-- "
    // would be skipped too, so the generators must not make one.
    if (line.starts_with("+") && !line.starts_with("+++ ")) ++plus;
    if (line.starts_with("-") && !line.starts_with("--- ")) ++minus;
  }
  EXPECT_EQ(got.added, plus);
  EXPECT_EQ(got.removed, minus);
}

TEST(DiffText, RandomDiffsApplyAndAreMinimal) {
  std::mt19937 rng(20261231);
  for (int run = 0; run < 400; ++run) {
    SCOPED_TRACE(run);
    const std::string before = random_text(rng, 40);
    const std::string after = run % 3 == 0 ? random_text(rng, 40) : mutate(rng, before);
    const tools::DiffSummary got = tools::diff_text("t.txt", before, after);
    expect_round_trip(before, after, got);
    const auto a = split_lines(before), b = split_lines(after);
    // Lines outside the longest common subsequence must be removed or added. With two lines
    // against three and a common length of 2, that is 2 + 3 - 4 = 1 change.
    EXPECT_EQ(got.added + got.removed, a.size() + b.size() - 2 * lcs_length(a, b));
  }
}

// Lines that occur on one side only, mixed with shared ones, and whole
// rewrites: the lines left out before the comparison never cost minimality.
TEST(DiffText, RandomRewritesAreMinimal) {
  std::mt19937 rng(424242);
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    std::string before = random_text(rng, 40), after;
    int unique = 0;
    // Every fourth run starts from nothing, so with the "rewritten" lines added below the two
    // texts share no line.
    for (const auto& line : split_lines(run % 4 == 0 ? std::string() : mutate(rng, before))) {
      after += line;
      if (rng() % 3 == 0) after += "only after " + std::to_string(unique++) + "\n";
    }
    if (run % 4 == 0)
      for (int i = 0; i < 30; ++i) after += "rewritten " + std::to_string(i) + "\n";
    const tools::DiffSummary got = tools::diff_text("t.txt", before, after);
    expect_round_trip(before, after, got);
    const auto a = split_lines(before), b = split_lines(after);
    EXPECT_EQ(got.added + got.removed, a.size() + b.size() - 2 * lcs_length(a, b));
  }
}

// The shape of a rewritten source file: blank lines, braces and other
// boilerplate in the same share on both sides, every other line new.
std::string boilerplate_text(std::mt19937& rng, std::size_t lines, std::string_view tag,
                             unsigned boilerplate_percent) {
  static const char* const kBoilerplate[] = {
      "\n", "{\n", "}\n", "  }\n", "  } else {\n", "    return;\n", "    break;\n"};
  std::string s;
  for (std::size_t i = 0; i < lines; ++i) {
    if (rng() % 100 < boilerplate_percent) {
      s += kBoilerplate[rng() % std::size(kBoilerplate)];
    } else {
      // The index makes each such line unique within its text and the tag separates old from new,
      // so between two rewrites the boilerplate alone can match.
      s += std::string(tag) + " " + std::to_string(i) + "\n";
    }
  }
  return s;
}

// Texts mostly made of a few often repeated lines, as large as a comparison
// gets while it is still always searched exactly: they stay minimal.
TEST(DiffText, LargeTextsOfRepeatedLinesAreMinimal) {
  std::mt19937 rng(5150);
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE(run);
    // The share and the kind of text change in step: 10 and 40 percent go with full rewrites, 20
    // and 60 with mutated copies.
    const unsigned share = std::array{10u, 20u, 40u, 60u}[static_cast<std::size_t>(run % 4)];
    const std::string before = boilerplate_text(rng, 1800, "old", share);
    const std::string after =
        run % 2 == 0 ? boilerplate_text(rng, 1800, "new", share) : mutate(rng, before);
    const tools::DiffSummary got = tools::diff_text("t.txt", before, after);
    expect_round_trip(before, after, got);
    const auto a = split_lines(before), b = split_lines(after);
    EXPECT_EQ(got.added + got.removed, a.size() + b.size() - 2 * lcs_length(a, b));
  }
}

// Rewrites too large to be searched exactly: with lines set aside and the
// search bounded, both sides still keep the same number of lines, and a
// long run of old text kept in the middle is found whole.
TEST(DiffText, LargeRewritesStillApply) {
  std::mt19937 rng(77);
  for (const unsigned share : {15u, 30u, 60u}) {
    SCOPED_TRACE(share);
    const std::string before = boilerplate_text(rng, 20000, "old", share);
    std::string after = boilerplate_text(rng, 20000, "new", share);
    // Early lines have shorter numbers, so a quarter of the bytes holds somewhat more than a
    // quarter of the lines. That leaves room for lines broken at the ends of the inserted piece.
    after.insert(after.size() / 2, before.substr(0, before.size() / 4));
    const tools::DiffSummary got = tools::diff_text("t.txt", before, after, std::chrono::hours(1));
    const auto a = split_lines(before), b = split_lines(after);
    EXPECT_EQ(a.size() - got.removed, b.size() - got.added);
    EXPECT_GE(a.size() - got.removed, a.size() / 4);
  }
}

TEST(DiffText, DiffPastTheDeadlineStillApplies) {
  std::mt19937 rng(7);
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    const std::string before = random_text(rng, 300);
    const std::string after = mutate(rng, random_text(rng, 300) + before);
    expect_round_trip(before, after, tools::diff_text("t.txt", before, after, 0ns));
  }
}

// Budgets doubling from 1 ms until the diff is the unhurried one: whatever
// the machine's speed, some budget runs out after the first splits were made.
TEST(DiffText, DiffCutOffMidwayStillApplies) {
  std::mt19937 rng(11);
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    // With four distinct lines over 3,000 places, matches lie everywhere and the search is long,
    // yet at three bytes a record the diff stays short enough not to be cut.
    before += static_cast<char>('a' + rng() % 4);
    before += '\n';
    after += static_cast<char>('a' + rng() % 4);
    after += '\n';
  }
  const tools::DiffSummary best = tools::diff_text("t.txt", before, after);
  for (auto limit = 1ms; limit <= 4s; limit *= 2) {
    SCOPED_TRACE(limit.count());
    const tools::DiffSummary got = tools::diff_text("t.txt", before, after, limit);
    ASSERT_FALSE(got.diff.ends_with(tools::kDiffShortened));
    expect_round_trip(before, after, got);
    if (got == best) break;
  }
}

// Two long texts with few lines in common: the full search would take far
// longer than the budget. The counts stay consistent with the line counts.
TEST(DiffText, LargeHostileInputEndsAtTheDeadline) {
  std::string before, after;
  for (int i = 0; i < 30000; ++i) {
    // 7 and 30011 share no factor, so the 30,000 numbers are all different but out of order.
    before += "old " + std::to_string(i * 7 % 30011) + "\n";
    after += "new " + std::to_string(i) + "\n";
    if (i % 5 == 0) after += "old " + std::to_string(i) + "\n";
  }
  const tools::DiffSummary got = tools::diff_text("t.txt", before, after, 20ms);
  EXPECT_TRUE(got.diff.ends_with(tools::kDiffShortened));
  // At most the 6,000 "old" lines in after can be kept, so at least 24,000 are removed. With
  // 36,000 lines against 30,000, the counts differ by 6,000 however many common lines were found.
  EXPECT_GE(got.removed, 30000u - 6000u);
  EXPECT_EQ(got.added - got.removed, 6000u);
}

}  // namespace
