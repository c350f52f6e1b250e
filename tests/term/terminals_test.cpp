/*
 * Pins down the terminal helpers that need no running shell: the size limits, the JSON payload for
 * output, and the answers for ids that an empty set of terminals does not hold.
 */
#include "term/terminals.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarnix::term {
namespace {

TEST(TerminalSize, IsLimitedToItsRanges) {
  struct Case {
    std::uint16_t given, cols, rows;
  };
  // Columns are kept within 2 to 500 and rows within 2 to 300, so 301 passes as a width but is cut
  // to 300 as a height.
  for (const Case& c :
       {Case{0, 2, 2}, Case{1, 2, 2}, Case{2, 2, 2}, Case{80, 80, 80}, Case{300, 300, 300},
        Case{301, 301, 300}, Case{500, 500, 300}, Case{501, 500, 300}, Case{65535, 500, 300}}) {
    EXPECT_EQ(limit_cols(c.given), c.cols) << c.given;
    EXPECT_EQ(limit_rows(c.given), c.rows) << c.given;
  }
}

TEST(TerminalOutputPayload, CarriesTheBytesInStandardBase64OrNull) {
  struct Case {
    std::string bytes, data;
  };
  // Bytes that are not UTF-8 must survive, and the last two cases give / and +, the characters
  // that tell standard Base64 from its URL form.
  for (const Case& c : {Case{"", R"("")"}, Case{"f", R"("Zg==")"}, Case{"fo", R"("Zm8=")"},
                        Case{"foo", R"("Zm9v")"}, Case{std::string("\xff\xfe\x00", 3), R"("//4A")"},
                        Case{"\xfb\xef", R"("++8=")"}}) {
    EXPECT_EQ(terminal_output_payload("ab12", c.bytes),
              R"({"data":)" + c.data + R"(,"id":"ab12"})");
  }
  EXPECT_EQ(terminal_output_payload("ab12", std::nullopt), R"({"data":null,"id":"ab12"})");

  // A whole read: 8,192 bytes in 10,924 characters, closed by one "=".
  std::string full(kReadSize, '\0');
  // 8,192 is 2,730 groups of three bytes and two bytes over, so the last group of four characters
  // ends in one =.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>(i * 7);
  std::string payload = terminal_output_payload("x", full);
  EXPECT_EQ(payload.size(), std::string(R"({"data":"","id":"x"})").size() + 10924);
  EXPECT_NE(payload.find("=\",\"id\""), std::string::npos);
}

TEST(Terminals, UnknownIdsAreClosedAndClosingThemDoesNothing) {
  Terminals terminals;
  auto written = write_terminal(terminals, "none", "ls\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "That terminal is closed.");
  auto resized = resize_terminal(terminals, "none", 80, 24);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().message, "That terminal is closed.");
  close_terminal(terminals, "none");
  close_all_terminals(terminals);
}

}  // namespace
}  // namespace tarnix::term
