#include "url/punycode.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tarnix::url {
namespace {

// The Punycode encoding of one label's code points (the basic ones first,
// then the deltas), as RFC 3492 gives it; nullopt when a delta passes the
// 32-bit range that the algorithm's overflow rule assumes. The RFC's loop
// looks at the whole label once per distinct code point; here the count of
// smaller code points before each place comes from a Fenwick tree, so a long
// label of many distinct characters takes n log n steps rather than n².
std::optional<std::string> punycode_encode(const std::vector<std::int32_t>& label) {
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };

  // Places already handled (code points below the current one), counted by
  // prefix.
  std::vector<std::uint32_t> tree(label.size() + 1, 0);
  auto mark = [&](std::size_t place) {
    for (std::size_t i = place + 1; i < tree.size(); i += i & (~i + 1)) ++tree[i];
  };
  auto handled_before = [&](std::size_t place) {
    std::uint64_t count = 0;
    for (std::size_t i = place; i > 0; i -= i & (~i + 1)) count += tree[i];
    return count;
  };

  std::string out;
  std::vector<std::size_t> order;  // the other places, by code point, then by place
  for (std::size_t place = 0; place < label.size(); ++place) {
    if (label[place] < 0x80) {
      out += static_cast<char>(label[place]);
      mark(place);
    } else {
      order.push_back(place);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return label[a] < label[b]; });
  const std::uint64_t basic = out.size();
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
  for (std::size_t next = 0; next < order.size();) {
    const auto m = static_cast<std::uint64_t>(label[order[next]]);
    delta += (m - n) * (handled + 1);
    if (delta > kMax) return std::nullopt;
    n = m;
    std::uint64_t seen = 0;  // handled places before the previous occurrence
    std::size_t end = next;
    for (; end < order.size() && static_cast<std::uint64_t>(label[order[end]]) == m; ++end) {
      const std::uint64_t before = handled_before(order[end]);
      delta += before - seen;
      if (delta > kMax) return std::nullopt;
      seen = before;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // The handled places after the last occurrence, then the step to n + 1.
    delta += (handled - (end - next)) - seen + 1;
    if (delta > kMax) return std::nullopt;
    for (std::size_t i = next; i < end; ++i) mark(order[i]);
    next = end;
    ++n;
  }
  return out;
}

}  // namespace

// The ASCII form of a mapped and checked domain (ICU's Unicode form of it):
// each label that is not ASCII becomes "xn--" and its Punycode encoding.
// Used where ICU's own encoder refuses a label of more than 1,000 code
// points, which the URL standard does not limit.
std::optional<std::string> encode_labels(std::string_view unicode) {
  std::string out;
  bool first = true;
  for (std::size_t start = 0; start <= unicode.size();) {
    std::size_t dot = unicode.find('.', start);
    if (dot == std::string_view::npos) dot = unicode.size();
    const std::string_view label = unicode.substr(start, dot - start);
    start = dot + 1;
    if (!std::exchange(first, false)) out += '.';
    std::vector<std::int32_t> points;
    bool ascii = true;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(label.size());) {
      UChar32 c = 0;
      U8_NEXT(label.data(), i, static_cast<std::int32_t>(label.size()), c);
      if (c < 0) return std::nullopt;
      ascii = ascii && c < 0x80;
      points.push_back(c);
    }
    if (ascii) {
      out += label;
      continue;
    }
    auto encoded = punycode_encode(points);
    if (!encoded) return std::nullopt;
    out += "xn--" + *encoded;
  }
  return out;
}

}  // namespace tarnix::url
