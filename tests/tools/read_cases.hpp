#pragma once
// A table of text-file reads: each entry is written (or made by the test),
// read, and its text or error message compared.

#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/text_files.hpp"

namespace tarnix::tools::testing {

struct ReadCase {
  const char* name;
  std::optional<std::string> content;  // none: the fixture makes the entry itself
  std::string expected;                // the text, or the error message
  bool ok;
};

inline std::string bytes(std::size_t n, char c = 'a') {
  return std::string(n, c);
}

inline void expect_reads(const tarnix::testing::TempDir& tmp, std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) tmp.write(c.name, *c.content);
    auto got = read_text_file(tmp.path() / c.name, c.name);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message);
    EXPECT_EQ(c.ok ? *got : got.error().message, c.expected);
  }
}

}  // namespace tarnix::tools::testing
