/*
 * Checks two readers of the same JSON grammar: parse, which builds a tree of nodes, and
 * LazyReader, which moves through the text on request. One table of faulty texts runs through
 * both: parse must give the exact message and position, while the lazy reader must merely refuse.
 * The lazy reader is driven by two recursive helpers, one that just consumes a value and one that
 * logs what it meets; both leave the verdict to finish(), which has to be called last. The
 * remaining cases cover the tree itself: number kinds and ranges, decoded strings, positions,
 * duplicate keys, conversion to a general JSON value and reuse of an earlier tree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/lazy_reader.hpp"
#include "json/node.hpp"

namespace tarnix::json {
namespace {

// Depth 2 with square brackets gives [[]], so the depth is the number of containers open at the
// middle.
std::string nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) +
         std::string(static_cast<size_t>(depth), close);
}

// Each level adds the five characters {"a": to the front, so the 128th brace stands at column 127
// * 5 + 1 = 636, the column the failure table expects.
std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(static_cast<size_t>(depth), '}');
  return s;
}

// The input is a std::string and not a C string because one case holds a NUL byte, which would
// otherwise end the text early.
struct Failure {
  std::string input;
  std::string message;
};

// Both parameterized tests below use this fixture, so a row added to the table is tried on parse
// and on the lazy reader.
class ReaderFailure : public testing::TestWithParam<Failure> {};

// The whole message is compared, position included, so rewording an error or moving the place it
// points at breaks rows here.
TEST_P(ReaderFailure, NamesWhatAndWhere) {
  auto result = parse(GetParam().input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, GetParam().message);
}

// Reads a value member by member and element by element, passing over the
// rest.
void walk(LazyReader& reader) {
  // The two enter calls can be tried in turn because a refusal leaves the value unread. The loops
  // end when next_member or next_item returns false, which happens at the closing bracket and also
  // after a fault; walk does not tell the two apart.
  std::string_view key;
  if (reader.enter_object()) {
    while (reader.next_member(key)) walk(reader);
  } else if (reader.enter_array()) {
    while (reader.next_item()) walk(reader);
  } else {
    // Takes scalars, and also text that starts no value. The result is dropped, so a fault here
    // has to be remembered by the reader for finish() to report it.
    reader.skip();
  }
}

// What parse() refuses, the lazy reader refuses too, whether it walks the
// document or passes over it whole.
TEST_P(ReaderFailure, LazyReaderRefusesItToo) {
  // Either call may be the one that refuses: in "{} x" the value itself is sound and the fault
  // lies in what follows it, which is for finish() to find.
  LazyReader skipped(GetParam().input);
  EXPECT_FALSE(skipped.skip() && skipped.finish());
  // A second reader is needed because the first has already moved through the text.
  LazyReader walked(GetParam().input);
  walk(walked);
  EXPECT_FALSE(walked.finish());
}

// Positions count from 1. A bad number is reported at its first character, a bad escape at its
// backslash, a trailing comma at the bracket after it, and an early end one past the last
// character: "abc without its closing quote is four characters long and fails at column 5. In a
// pair of escapes the faulty one is named: a malformed second escape gives column 8, a well-formed
// one that is no low surrogate gives column 2. The no-break space row splits its literal because a
// hex escape would swallow the digit 1 after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFailure,
    testing::Values(
        // Document level.
        Failure{"\xEF\xBB\xBF{}", "byte-order mark is not allowed at line 1 column 1"},
        Failure{"{} x", "trailing characters at line 1 column 4"},
        Failure{"1\n\n  2", "trailing characters at line 3 column 3"},
        Failure{"{}{}", "trailing characters at line 1 column 3"},
        Failure{"", "EOF while parsing a value at line 1 column 1"},
        Failure{"  \n ", "EOF while parsing a value at line 2 column 2"},
        // Only space, tab, CR and LF are white space.
        Failure{"\f1", "expected value at line 1 column 1"},
        Failure{"\v1", "expected value at line 1 column 1"},
        Failure{"\xC2\xA0"
                "1",
                "expected value at line 1 column 1"},
        Failure{"{\r\n\"a\":x}", "expected value at line 2 column 5"},
        // Depth.
        Failure{nested(128, '[', ']'), "nesting deeper than 127 levels at line 1 column 128"},
        Failure{nested_objects(128), "nesting deeper than 127 levels at line 1 column 636"},
        Failure{std::string(127, '[') + "{}" + std::string(127, ']'),
                "nesting deeper than 127 levels at line 1 column 128"},
        // Invalid UTF-8, in strings and outside them.
        Failure{"[\"a\xFF\"]", "invalid UTF-8 at line 1 column 4"},
        Failure{"{\"k\xC3\":1}", "invalid UTF-8 at line 1 column 4"},
        Failure{"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},          // overlong
        Failure{"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},      // surrogate
        Failure{"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},  // above U+10FFFF
        Failure{"\"\xE2\x82", "invalid UTF-8 at line 1 column 2"},            // cut short
        Failure{"[1, \xC3]", "invalid UTF-8 at line 1 column 5"},
        Failure{"{}\xFF", "invalid UTF-8 at line 1 column 3"},
        Failure{"\n\x80", "invalid UTF-8 at line 2 column 1"},
        Failure{"[\xC3\xA9]", "expected value at line 1 column 2"},  // valid, but not JSON
        // Strings.
        Failure{"\"a\tb\"", "control character in string at line 1 column 3"},
        Failure{"\"a\nb\"", "control character in string at line 1 column 3"},
        Failure{std::string("\"\0\"", 3), "control character in string at line 1 column 2"},
        Failure{"\"\\ud800\"", "unpaired surrogate in escape at line 1 column 2"},
        Failure{"\"a\\udc00\"", "unpaired surrogate in escape at line 1 column 3"},
        Failure{"\"\\ud800\\u0041\"", "unpaired surrogate in escape at line 1 column 2"},
        Failure{"\"\\ud800\\ud800\"", "unpaired surrogate in escape at line 1 column 2"},
        Failure{"\"\\x\"", "invalid escape at line 1 column 2"},
        Failure{"\"\\u12G4\"", "invalid escape at line 1 column 2"},
        Failure{"\"\\ud800\\u12\"", "invalid escape at line 1 column 8"},
        Failure{"\"abc", "EOF while parsing a string at line 1 column 5"},
        Failure{"\"\\u12", "EOF while parsing a string at line 1 column 6"},
        // Numbers.
        Failure{"01", "invalid number: leading zero at line 1 column 1"},
        Failure{"[-01]", "invalid number: leading zero at line 1 column 2"},
        Failure{"+1", "invalid number at line 1 column 1"},
        Failure{".5", "invalid number at line 1 column 1"},
        Failure{"1.", "invalid number at line 1 column 1"},
        Failure{"1.e3", "invalid number at line 1 column 1"},
        Failure{"1e", "invalid number at line 1 column 1"},
        Failure{"1e+", "invalid number at line 1 column 1"},
        Failure{"-", "invalid number at line 1 column 1"},
        Failure{"- 1", "invalid number at line 1 column 1"},
        Failure{"1e400", "number out of range at line 1 column 1"},
        Failure{"[-1" + std::string(400, '0') + "]", "number out of range at line 1 column 2"},
        // Literals and structure.
        Failure{"nul", "expected `null` at line 1 column 1"},
        Failure{"[tru]", "expected `true` at line 1 column 2"},
        Failure{"False", "expected value at line 1 column 1"},
        Failure{"[1,]", "trailing comma at line 1 column 4"},
        Failure{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Failure{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Failure{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Failure{"{1:2}", "key must be a string at line 1 column 2"},
        Failure{"{'a':2}", "key must be a string at line 1 column 2"},
        Failure{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Failure{"[1", "EOF while parsing a list at line 1 column 3"},
        Failure{"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        Failure{"{\"a\"", "EOF while parsing an object at line 1 column 5"},
        Failure{"{", "EOF while parsing an object at line 1 column 2"}));

// Together with the rows of depth 128 in the table this fixes both sides of the limit, for arrays
// and for objects.
TEST(Reader, AcceptsDepth127) {
  EXPECT_TRUE(parse(nested(127, '[', ']')).has_value());
  EXPECT_TRUE(parse(nested_objects(127)).has_value());
}

TEST(LazyReader, AcceptsWhatParseAccepts) {
  // Two texts sit exactly at the depth limit, one has white space around its tokens, and one mixes
  // empty containers, null, an exponent and a surrogate pair.
  for (const std::string& text :
       {nested(127, '[', ']'), nested_objects(127),
        std::string(" \t\r\n{ \"a\" :\t[ 1 , 2 ] }\r\n "),
        std::string(R"({"a":[],"b":{},"c":[{"d":null}],"e":-0.5e-3,"f":"\u00e9\ud83d\ude00"})")}) {
    SCOPED_TRACE(text);
    // Guards the premise: a text that parse refuses would say nothing about whether the two
    // readers agree.
    ASSERT_TRUE(parse(text).has_value());
    LazyReader skipped(text);
    // A true from skip() covers just the value; finish() must also accept the end of the text,
    // here including trailing white space.
    EXPECT_TRUE(skipped.skip() && skipped.finish());
    LazyReader walked(text);
    walk(walked);
    EXPECT_TRUE(walked.finish());
  }
}

// Keys come decoded, values as their text; leave() passes over the rest of
// a container, and a value not wanted is still read to its end.
TEST(LazyReader, GivesDecodedKeysAndTheTextOfValues) {
  LazyReader reader(R"({"pl\u0061in": "a\"b", "list": [1, {"x": [2]}, 3], "last" : true })");
  std::string_view key, text;
  std::string buffer;
  ASSERT_TRUE(reader.enter_object());
  ASSERT_TRUE(reader.next_member(key));
  EXPECT_EQ(key, "plain");
  // The text of a value is its source spelling, quotes and backslash included; string_value below
  // turns it into the three characters a"b.
  ASSERT_TRUE(reader.skip(&text));
  EXPECT_EQ(text, R"("a\"b")");
  EXPECT_EQ(LazyReader::string_value(text, buffer), "a\"b");
  ASSERT_TRUE(reader.next_member(key));
  EXPECT_EQ(key, "list");
  ASSERT_TRUE(reader.enter_array());
  // One element is read here and two are left over, an object and the number 3. The call to
  // leave() has to pass both and the closing bracket for next_member to arrive at "last".
  ASSERT_TRUE(reader.next_item());
  ASSERT_TRUE(reader.skip(&text));
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(reader.leave());
  ASSERT_TRUE(reader.next_member(key));
  EXPECT_EQ(key, "last");
  // A refused enter_object consumes nothing, which the next line relies on: skip still returns the
  // whole of true.
  EXPECT_FALSE(reader.enter_object());
  ASSERT_TRUE(reader.skip(&text));
  EXPECT_EQ(text, "true");
  // False here means the object has ended and not that reading failed; the finish() that follows
  // tells the two apart.
  EXPECT_FALSE(reader.next_member(key));
  EXPECT_TRUE(reader.finish());
  // The same call on a string without escapes, where just the quotes have to go.
  EXPECT_EQ(LazyReader::string_value(R"("plain")", buffer), "plain");
}

// What a walk of the lazy reader gives: each key, the text of each value,
// and the bounds of the containers it enters.
void record(LazyReader& reader, std::vector<std::string>& out) {
  // The views are overwritten as the reader moves on, so what is logged is copied into strings
  // first.
  std::string_view key, text;
  if (reader.enter_object()) {
    out.emplace_back("{");
    while (reader.next_member(key)) {
      out.push_back("key " + std::string(key));
      // Exercises passing over a container in one step. Its text keeps the white space of the
      // input, which differs between the layouts compared, so just the first character is logged.
      if (key == "whole") {
        out.push_back(reader.skip(&text) ? "skipped " + std::string(1, text.front()) : "fault");
      } else {
        record(reader, out);
      }
    }
    // Logged whether the loop ended at the brace or at a fault, so a complete-looking log is no
    // proof of a sound text; the caller checks finish() as well.
    out.emplace_back("}");
  } else if (reader.enter_array()) {
    out.emplace_back("[");
    while (reader.next_item()) record(reader, out);
    out.emplace_back("]");
  } else {
    // Scalars are logged as written, so strings keep their quotes and escapes. The word "fault"
    // occurs nowhere in the expected list and makes the comparison fail.
    out.push_back(reader.skip(&text) ? std::string(text) : "fault");
  }
}

// Tokens with one space or none before them are read by a quicker path than
// the others; both give the same keys and values.
TEST(LazyReader, ReadsAlikeWhateverTheWhiteSpace) {
  const std::vector<std::string> expected = {"{",
                                             "key id",
                                             R"("chatcmpl-1")",
                                             "key long",
                                             R"("a plain string longer than sixteen bytes")",
                                             "key \xC3\xA9t\xC3\xA9",
                                             R"("caf\u00e9 \"x\" é")",
                                             "key n",
                                             "[",
                                             "0",
                                             "7",
                                             "123456789012345678",
                                             "1234567890123456789",
                                             "-1",
                                             "1.5",
                                             "2e3",
                                             "]",
                                             "key w",
                                             "[",
                                             "null",
                                             "true",
                                             "false",
                                             "]",
                                             "key empty",
                                             "[",
                                             "]",
                                             "key none",
                                             "{",
                                             "}",
                                             "key whole",
                                             "skipped {",
                                             "key nested",
                                             "[",
                                             "[",
                                             "{",
                                             "key a",
                                             "[",
                                             "]",
                                             "}",
                                             "]",
                                             "]",
                                             "}"};
  // The same document three times: without white space between most tokens, with single spaces,
  // and with mixed runs of spaces, tabs and line breaks, also before colons and commas. The last
  // one spells the raw é as bytes, so it matches the expected list just when this source is
  // compiled with é as UTF-8.
  for (const std::string& text :
       {std::string(R"({"id":"chatcmpl-1","long":"a plain string longer than sixteen bytes",)"
                    R"("\u00e9t\u00e9":"caf\u00e9 \"x\" é","n":[0,7,123456789012345678,)"
                    R"(1234567890123456789,-1,1.5,2e3],"w":[null,true,false],"empty":[],)"
                    R"("none":{},"whole":{"x":[1, 2]},"nested":[[{"a":[]}]]})"),
        std::string(R"({ "id": "chatcmpl-1", "long": "a plain string longer than sixteen bytes", )"
                    R"("\u00e9t\u00e9": "caf\u00e9 \"x\" é", "n": [ 0, 7, 123456789012345678, )"
                    R"(1234567890123456789, -1, 1.5, 2e3 ], "w": [ null, true, false ], )"
                    R"("empty": [ ], "none": { }, "whole": { "x": [1, 2] }, )"
                    R"("nested": [ [ { "a": [ ] } ] ] })"),
        std::string("{\n  \"id\" :\t\"chatcmpl-1\" ,\n  \"long\"  :  \"a plain string longer "
                    "than sixteen bytes\",\r\n\"\\u00e9t\\u00e9\"\n:\"caf\\u00e9 \\\"x\\\" "
                    "\xC3\xA9\" ,  \"n\":[\n0 ,\t7,  123456789012345678\n,"
                    "1234567890123456789 ,-1,  1.5  ,2e3\n]\n,\"w\":[  null\n,true ,  false]"
                    ",\"empty\":[\n]  ,\"none\":{\t}, \"whole\":{\n\"x\":[1,\n2]},"
                    "\"nested\":[  [\n{\t\"a\"  :[  ]\n}  ]\n] \n}\n")}) {
    SCOPED_TRACE(text);
    // Reader and log are new for each layout, so nothing carries over from the one before.
    LazyReader reader(text);
    std::vector<std::string> got;
    record(reader, got);
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(got, expected);
  }
}

TEST(Reader, WhiteSpaceAroundTheValue) {
  auto node = parse(" \t\r\n{ \"a\" :\t[ 1 , 2 ] }\r\n ");
  ASSERT_TRUE(node.has_value()) << node.error().message;
  // Compared as JSON values and not as text, so white space and number spelling play no part.
  EXPECT_EQ(node->to_json(), nlohmann::json::parse(R"({"a":[1,2]})"));
}

TEST(Reader, NumberKindsAndTokens) {
  struct Case {
    const char* text;
    NumberKind kind;
  };
  // The spelling decides the kind, not the value: a minus sign makes even -0 Negative, and a
  // fraction or an exponent makes 1.0 and 1e3 Float although both are whole.
  for (auto [text, kind] : {Case{"0", NumberKind::Unsigned}, Case{"12", NumberKind::Unsigned},
                            Case{"-12", NumberKind::Negative}, Case{"-0", NumberKind::Negative},
                            Case{"1.0", NumberKind::Float}, Case{"1e3", NumberKind::Float},
                            Case{"1E+3", NumberKind::Float}, Case{"-0.5", NumberKind::Float},
                            Case{"2e-1", NumberKind::Float}}) {
    auto node = parse(text);
    ASSERT_TRUE(node.has_value()) << text;
    EXPECT_EQ(node->kind, Kind::Number) << text;
    EXPECT_EQ(node->number_kind, kind) << text;
    // The node keeps the number as written, so 1E+3 is not normalized to 1e3 or 1000.
    EXPECT_EQ(node->text, text);
  }
}

TEST(Reader, NumberReaders) {
  auto n = [](const char* text) { return parse(text).value(); };
  // The largest 64-bit value is read exactly, and one more gives no value instead of wrapping
  // round to 0.
  EXPECT_EQ(n("18446744073709551615").as_u64(), UINT64_MAX);
  EXPECT_EQ(n("18446744073709551616").as_u64(), std::nullopt);
  // A whole number written as a float is still refused by the integer readers; as_i64 treats 1e3
  // the same way below.
  EXPECT_EQ(n("1.0").as_u64(), std::nullopt);
  EXPECT_EQ(n("-1").as_u64(), std::nullopt);
  // Both ends of the signed range: the lowest value fits, one below it does not, and 2^63, which
  // as_u64 could hold, is one too many here.
  EXPECT_EQ(n("-9223372036854775808").as_i64(), INT64_MIN);
  EXPECT_EQ(n("-9223372036854775809").as_i64(), std::nullopt);
  EXPECT_EQ(n("9223372036854775808").as_i64(), std::nullopt);
  EXPECT_EQ(n("7").as_i64(), 7);
  EXPECT_EQ(n("1e3").as_i64(), std::nullopt);
  // The floating-point reader takes integers as well, but no string, not even one that spells a
  // number.
  EXPECT_EQ(n("2").as_f64(), 2.0);
  // Too small a number becomes 0, whereas too large a one such as 1e400 is already refused by
  // parse.
  EXPECT_EQ(n("1e-400").as_f64(), 0.0);
  EXPECT_EQ(n("\"1\"").as_f64(), std::nullopt);
}

TEST(Reader, StringEscapes) {
  auto node = parse(R"("\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20AC \ud83d\ude00")");
  ASSERT_TRUE(node.has_value()) << node.error().message;
  EXPECT_EQ(node->text, "\" \\ / \b \f \n \r \t A \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  // An escaped NUL is allowed and becomes a real byte of the string, though a raw one is refused.
  // The expected string is built by count because "\0" as a C string would be empty.
  EXPECT_EQ(parse(R"("\u0000")")->text, std::string(1, '\0'));
  // Raw UTF-8 of every length passes unchanged.
  std::string raw = "\"\x7F \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"";
  // The quotes are cut off before comparing. The ends of the ranges are included: 7F is not
  // refused as a control character, and F4 8F BF BF is U+10FFFF, the highest code point.
  EXPECT_EQ(parse(raw)->text, raw.substr(1, raw.size() - 2));
}

TEST(Reader, PositionsOfTokens) {
  // Four lines of text, so that the positions below differ in line and in column.
  auto node = parse("{\n  \"a\": [1, true],\n  \"b\": {}\n}");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->pos, (Position{1, 1}));
  EXPECT_EQ(node->end, (Position{4, 1}));
  ASSERT_EQ(node->members.size(), 2u);
  const Member& a = node->members[0];
  // A key is placed at its opening quote, and its value separately, so that errors can point at
  // either.
  EXPECT_EQ(a.key_pos, (Position{2, 3}));
  EXPECT_EQ(a.value.pos, (Position{2, 8}));
  EXPECT_EQ(a.value.end, (Position{2, 16}));
  EXPECT_EQ(a.value.items[1].pos, (Position{2, 12}));
  EXPECT_EQ(node->members[1].value.pos, (Position{3, 8}));
}

TEST(Reader, KeepsMemberOrderAndDuplicates) {
  auto node = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->members.size(), 3u);
  EXPECT_EQ(node->members[0].key, "b");
  EXPECT_EQ(node->members[1].key, "a");
  EXPECT_EQ(node->members[2].key, "b");
  // find returns the first of two equal keys, "1" here, while to_json below keeps the last, 3.
  // Code that must not choose between them has to look for duplicates itself, as Fields does.
  EXPECT_EQ(node->find("b")->text, "1");
  // An absent key gives a null pointer, which callers have to test before using it.
  EXPECT_EQ(node->find("c"), nullptr);
  // The general value takes the later of duplicate keys.
  EXPECT_EQ(node->to_json(), nlohmann::json::parse(R"({"a":2,"b":3})"));
}

TEST(Reader, ToJsonKeepsNumberTypes) {
  // The integers sit on the limits of the 64-bit types or one past them, which is where the type
  // of the resulting JSON value changes.
  auto value = parse_value(
      R"([18446744073709551615, 18446744073709551616, -9223372036854775808,
          -9223372036854775809, 1.0, 1e-400, -0, 3])");
  ASSERT_TRUE(value.has_value()) << value.error().message;
  const auto& v = *value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[0].get<uint64_t>(), UINT64_MAX);
  // One past the largest unsigned value falls back to double; 2^64 is a power of two, so the
  // comparison can be exact.
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_EQ(v[1].get<double>(), 18446744073709551616.0);
  // The library counts unsigned numbers as integers too, so the second half is needed to show that
  // the value is stored as signed.
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_EQ(v[2].get<int64_t>(), INT64_MIN);
  // One below the lowest signed value becomes a double as well, and so do the two numbers after it
  // because of how they are written.
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_EQ(v[5].get<double>(), 0.0);
  // Minus zero stays a signed integer, in line with its Negative kind; a plain 3 is unsigned.
  EXPECT_TRUE(v[6].is_number_integer() && !v[6].is_number_unsigned());
  EXPECT_TRUE(v[7].is_number_unsigned());
}

TEST(Reader, ParseValueCarriesTheError) {
  auto value = parse_value("[1,]");
  ASSERT_FALSE(value.has_value());
  // The same text and message as a row of the failure table, so parse_value passes on the error of
  // the parser unchanged.
  EXPECT_EQ(value.error().message, "trailing comma at line 1 column 4");
}

// Every field of a tree, positions included, so that a stale field left by an
// earlier value shows.
std::string dump(const Node& n) {
  // Flag, number kind and text are printed for nodes of every kind, even where they mean nothing,
  // because those are the fields that a reused node could carry over from its former value.
  std::string out = std::to_string(static_cast<int>(n.kind)) + "@" + std::to_string(n.pos.line) +
                    ":" + std::to_string(n.pos.column) + (n.boolean ? "T" : "F") +
                    std::to_string(static_cast<int>(n.number_kind)) + "'" + n.text + "'" +
                    std::to_string(n.end.line) + ":" + std::to_string(n.end.column) + "[";
  for (const Node& item : n.items) out += dump(item) + ",";
  out += "]{";
  for (const Member& m : n.members) {
    out += m.key + "@" + std::to_string(m.key_pos.line) + ":" + std::to_string(m.key_pos.column) +
           "=" + dump(m.value) + ",";
  }
  return out + "}";
}

TEST(Reader, ReadingIntoAnEarlierTreeGivesWhatAFreshReadGives) {
  // Neighbouring documents differ in shape on purpose: members change between array, object and
  // string, lists shrink and grow, and {} empties the tree. The last document equals the first, so
  // the full tree has to be rebuilt after the empty one.
  const std::string documents[] = {
      R"({"a":[1,{"b":"x"},true],"c":{"d":-2.5e3,"e":null},"f":"long string past the small buffer"})",
      R"({"a":[{"b":"y","z":1}],"c":"now a string","f":{"g":[[]]}})",
      R"([{"a":1},{"a":2},{"a":3}])",
      R"("plain")",
      "{\n \"a\" : [ 7 , false ] }",
      R"({})",
      R"({"a":[1,{"b":"x"},true],"c":{"d":-2.5e3,"e":null},"f":"long string past the small buffer"})",
  };
  // Declared outside the loop, so each read starts from the tree the previous document left.
  Node reused;
  for (const std::string& text : documents) {
    ASSERT_TRUE(parse_into(text, reused)) << text;
    auto fresh = parse(text);
    ASSERT_TRUE(fresh);
    // Compared with a tree that was never used before; a difference means that something of an
    // earlier document survived.
    EXPECT_EQ(dump(reused), dump(*fresh)) << text;
  }
  // A failed read leaves the tree unspecified, but the next read is whole.
  EXPECT_FALSE(parse_into(R"({"a":[1,2,)", reused));
  // The read before stopped inside an array within an object, so this one starts from a
  // half-filled tree.
  ASSERT_TRUE(parse_into(documents[1], reused));
  EXPECT_EQ(dump(reused), dump(*parse(documents[1])));
}

}  // namespace
}  // namespace tarnix::json
