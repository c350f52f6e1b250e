#pragma once
// The comparison under the line diff: which lines of the old text are
// removed and which of the new one added, minimal where the time allows.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnix::tools {

// The lines of a text, each with its own ending; the last may have none.
struct DiffLines {
  std::string_view text;
  std::vector<std::size_t> starts;  // line i is [starts[i], starts[i + 1])

  explicit DiffLines(std::string_view t) : text(t) {
    starts.push_back(0);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t nl = text.find('\n', pos);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      starts.push_back(end);
      pos = end;
    }
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(starts.size()) - 1; }
  std::string_view line(std::ptrdiff_t i) const {
    const auto at = static_cast<std::size_t>(i);
    return text.substr(starts[at], starts[at + 1] - starts[at]);
  }
};

// One flag per line of `a` (removed) and of `b` (added). Once `deadline`
// has passed, the parts still being compared count as wholly removed and
// added: the result stays correct but may not be minimal.
std::pair<std::vector<char>, std::vector<char>> changed_lines(
    const DiffLines& a, const DiffLines& b, std::chrono::steady_clock::time_point deadline);

}  // namespace tarnix::tools
