/*
 * Checks the JSON writer on three levels: single numbers and strings, documents built by chained
 * Writer calls, and general nlohmann values printed by to_compact and to_pretty. Expected text is
 * compared byte for byte, so a change in notation, escaping, key order or spacing fails here. The
 * number, string and round-trip tests also read the output back, which shows that the text is
 * valid and keeps its value. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "json/node.hpp"
#include "json/writer.hpp"

namespace tarnix::json {
namespace {

TEST(FormatDouble, Notation) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases pin the points where the notation changes. 9999999999999998.0 is still plain but
  // 1e16 has an exponent; 1e-5 is plain but 9.999e-6 has one. A whole number in plain form ends in
  // ".0", so 2.0 stays apart from the integer 2. The exponent carries no plus sign or padding
  // zero.
  for (auto [value, text] : {
           Case{0.0, "0.0"},
           Case{-0.0, "-0.0"},
           Case{2.0, "2.0"},
           Case{-2.5, "-2.5"},
           Case{100.0, "100.0"},
           Case{0.5, "0.5"},
           Case{0.0125, "0.0125"},
           Case{1e-7, "1e-7"},
           Case{1.5e-7, "1.5e-7"},
           Case{-1.5e-7, "-1.5e-7"},
           Case{1e16, "1e16"},
           Case{1.25e17, "1.25e17"},
           Case{1e15, "1000000000000000.0"},
           Case{9999999999999998.0, "9999999999999998.0"},
           Case{123456.789, "123456.789"},
           Case{0.1 + 0.2, "0.30000000000000004"},
           Case{1e-5, "0.00001"},
           Case{1.2345e-5, "0.000012345"},
           Case{9.999e-6, "9.999e-6"},
           Case{5e-324, "5e-324"},
           Case{1.7976931348623157e308, "1.7976931348623157e308"},
           Case{1e100, "1e100"},
       }) {
    EXPECT_EQ(format_double(value), text) << text;
    double back = 0;
    std::string s = format_double(value);
    // from_chars reports where it stopped; requiring the end of the text rejects output with a
    // readable start and stray characters after it.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
    EXPECT_TRUE(ec == std::errc() && ptr == s.data() + s.size()) << s;
    EXPECT_EQ(back, value) << s;
    // 0.0 == -0.0 holds, so the comparison above cannot notice a lost minus sign.
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << s;
  }
}

// JSON has no spelling for infinity or NaN, so null keeps the document parseable.
TEST(FormatDouble, NotFiniteIsNull) {
  EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_double(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(AppendString, Escaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : {
           Case{"", R"("")"},
           Case{"plain", R"("plain")"},
           Case{"\"", R"("\"")"},
           Case{"\\", R"("\\")"},
           Case{"/", R"("/")"},
           Case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
           Case{std::string("\0", 1), R"("\u0000")"},
           Case{"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
           Case{"\x7f", "\"\x7f\""},
           Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
           Case{"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
           // Bytes that are not UTF-8 are written as U+FFFD so the text reads back.
           Case{"a\xFF"
                "b",
                "\"a\xEF\xBF\xBD"
                "b\""},
           Case{"\xC3", "\"\xEF\xBF\xBD\""},
       }) {
    std::string s;
    append_string(s, in);
    EXPECT_EQ(s, out);
    EXPECT_TRUE(parse(s).has_value()) << s;
  }
}

// Fields must come out in call order, not sorted: "role" precedes "content". key() has to be
// followed by one value or container, while field() supplies both. The writer places the commas
// itself, including the one between the closed object and the empty array in "tool_calls".
TEST(Writer, CompactInFieldOrder) {
  const std::string id = "c1";
  Writer w;
  w.begin_object()
      .field("role", "assistant")
      .key("content")
      .null()
      .key("tool_calls")
      .begin_array()
      .begin_object()
      .field("id", id)
      .field("n", uint64_t{3})
      .key("i")
      .i64(-4)
      .key("f")
      .f64(2.0)
      .field("ok", true)
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .key("meta")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(
      w.text(),
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","n":3,"i":-4,"f":2.0,"ok":true},[]],"meta":{}})");
}

// Each level adds two spaces, so "a", three levels deep, gets six. Empty containers stay on the
// key's line as [] or {}.
TEST(Writer, Pretty) {
  Writer w(2);
  w.begin_object()
      .field("name", "x")
      .key("list")
      .begin_array()
      .u64(1)
      .begin_object()
      .field("a", false)
      .end_object()
      .end_array()
      .key("empty")
      .begin_array()
      .end_array()
      .key("none")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": false\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {}\n"
            "}");
}

TEST(Writer, TopLevelScalarsAndEmpty) {
  EXPECT_EQ(to_pretty(nlohmann::json::object()), "{}");
  EXPECT_EQ(to_pretty(nlohmann::json::array()), "[]");
  EXPECT_EQ(to_compact(nlohmann::json("s")), R"("s")");
  EXPECT_EQ(to_pretty(nlohmann::json(1.5)), "1.5");
}

TEST(Writer, GeneralValueSortsKeysAndKeepsNumberTypes) {
  // nlohmann reads a braced list as an object only when each element is a pair starting with a
  // string, so "mid" becomes an array. Keys sort by byte value: "B" (0x42), "a" (0x61), "b"
  // (0x62), then the one starting with 0xC3. The largest uint64_t must not pass through a double,
  // which would round it.
  nlohmann::json v = {{"zeta", 1},
                      {"alpha", {{"b", -2}, {"a", 2.0}, {"\xC3\xA9", nullptr}, {"B", true}}},
                      {"mid", {18446744073709551615ull, 1e-7, 0.0125, "t"}}};
  EXPECT_EQ(to_compact(v),
            "{\"alpha\":{\"B\":true,\"a\":2.0,\"b\":-2,\"\xC3\xA9\":null},"
            "\"mid\":[18446744073709551615,1e-7,0.0125,\"t\"],\"zeta\":1}");
  nlohmann::json inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_compact(inf), "null");
}

TEST(Writer, RecordFieldHoldingAGeneralValue) {
  Writer w;
  // Two orders meet here: the record keeps its call order, b before a, while the nested value
  // sorts x before y. The empty braces after "x" make a null, not an object.
  w.begin_object().field("b", "x").field("a", nlohmann::json{{"y", 1}, {"x", {}}}).end_object();
  EXPECT_EQ(w.text(), R"({"b":"x","a":{"x":null,"y":1}})");
}

// Text already in the writer's form (keys ascending, canonical numbers) comes
// back byte for byte.
TEST(RoundTrip, CompactAndPretty) {
  for (
      const char* text : {
          R"({"a":[1,-2,2.0,0.0125,1e-7,1e16,true,false,null,"x\ny\u0001\"\\"],"b":{},"c":[],"d":{"e":{"f":[[]]}}})",
          R"([18446744073709551615,-9223372036854775808,5e-324,1.7976931348623157e308,"é€😀"])",
          R"("just a string")",
          R"(0)",
      }) {
    auto value = parse_value(text);
    ASSERT_TRUE(value.has_value()) << value.error().message;
    // An exact match needs input with keys already ascending, since the parsed object does not
    // remember their original order.
    EXPECT_EQ(to_compact(*value), text);
    std::string pretty = to_pretty(*value);
    auto again = parse_value(pretty);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // Comparing values as well as text shows that the added whitespace changed nothing in the
    // data.
    EXPECT_EQ(*again, *value);
    EXPECT_EQ(to_pretty(*again), pretty);
  }
  // Here the input has b before a, and the output shows them sorted.
  auto value = parse_value(R"({"b":[1,{"c":"d"}],"a":{}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_pretty(*value),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": \"d\"\n    }\n  ]\n}");
}

}  // namespace
}  // namespace tarnix::json
