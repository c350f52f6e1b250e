/*
 * Checks the pieces that record readers are built from: looking fields up by name, describing a
 * node in words, reading a node as a given type and placing an error in the text. Texts are parsed
 * into a tree first, and the readers then work on its nodes. A refusal comes back as a result
 * holding a message, whose position is taken from the node that was refused. The messages are
 * compared in full, so their wording is part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "json/fields.hpp"
#include "json/parsed_document.hpp"
#include "json/record.hpp"

namespace tarnix::json {
namespace {

TEST(Fields, RequiredOptionalDuplicateMissing) {
  // The role is given twice, at columns 2 and 25, and the closing brace stands at column 35; the
  // errors below name the last two of these places.
  Node node = doc(R"({"role":"a","content":1,"role":"b"})");
  auto fields = Fields::of(node);
  ASSERT_TRUE(fields.has_value());

  // Succeeds in spite of the repeated role: duplicates are reported when their own key is looked
  // up, not when the fields are opened.
  auto content = fields->required("content");
  ASSERT_TRUE(content.has_value());
  // The result holds a pointer to the node, hence the two steps to reach its text.
  EXPECT_EQ((*content)->text, "1");

  auto role = fields->required("role");
  ASSERT_FALSE(role.has_value());
  EXPECT_EQ(role.error().message, "duplicate field `role` at line 1 column 25");
  // An optional field may be absent but not ambiguous, so a duplicate is an error here too.
  EXPECT_FALSE(fields->optional("role").has_value());

  auto missing = fields->required("tool_calls");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `tool_calls` at line 1 column 35");

  // Absence is a success that holds a null pointer, so a caller has to check the pointer as well
  // as the result.
  auto absent = fields->optional("tool_calls");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, nullptr);
}

TEST(Fields, MissingFieldAtTheEndOfAMultiLineObject) {
  Node node = doc("{\n  \"content\": \"hi\"\n}");
  auto missing = Fields::of(node)->required("role");
  ASSERT_FALSE(missing.has_value());
  // The place is that of the closing brace, on the third line, and not that of the opening one.
  EXPECT_EQ(missing.error().message, "missing field `role` at line 3 column 1");
}

TEST(Fields, RefusesAnythingButAnObject) {
  Node node = doc("\n [1]");
  // The second argument is the wording after "expected" in the message; the position is that of
  // the value refused, here behind a line break and a space.
  auto fields = Fields::of(node, "struct Message");
  ASSERT_FALSE(fields.has_value());
  EXPECT_EQ(fields.error().message,
            "invalid type: a sequence, expected struct Message at line 2 column 2");
}

TEST(Describe, NamesEachKind) {
  struct Case {
    const char* text;
    const char* description;
  };
  for (auto [text, description] :
       {Case{"null", "null"}, Case{"true", "boolean `true`"}, Case{"false", "boolean `false`"},
        Case{"5", "integer `5`"}, Case{"-5", "integer `-5`"}, Case{"1.5", "floating point `1.5`"},
        Case{"1e3", "floating point `1e3`"}, Case{R"("x")", R"(string "x")"},
        Case{R"("a\"\n")", R"(string "a\"\n")"}, Case{"[]", "a sequence"}, Case{"{}", "a map"}}) {
    // Numbers are quoted as they were written, so 1e3 stays 1e3. Strings are escaped again: a
    // decoded quote and line break show as \" and \n, which keeps the message on one line.
    EXPECT_EQ(describe(doc(text)), description) << text;
  }
}

struct ReadCase {
  std::string text;  // the value of member `v`
  std::string message;
};

class ReadU64Refuses : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadU64Refuses, WithTypeError) {
  // The six characters in front of the value put it at column 7, the column in every row of the
  // table.
  Node node = doc("{\"v\": " + GetParam().text + "}");
  auto v = read_u64(*node.find("v"));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, GetParam().message);
}

// What counts is the kind of number, not its value: 1.0 is refused as a float and -0 as a negative
// integer. 18446744073709551616 is 2^64, one more than fits; it is still described as an integer.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadU64Refuses,
    testing::Values(
        ReadCase{"1.0",
                 "invalid type: floating point `1.0`, expected a non-negative integer at line 1 "
                 "column 7"},
        ReadCase{"1e3",
                 "invalid type: floating point `1e3`, expected a non-negative integer at line 1 "
                 "column 7"},
        ReadCase{"-1",
                 "invalid type: integer `-1`, expected a non-negative integer at line 1 column 7"},
        ReadCase{"-0",
                 "invalid type: integer `-0`, expected a non-negative integer at line 1 column 7"},
        ReadCase{"18446744073709551616",
                 "invalid type: integer `18446744073709551616`, expected a non-negative integer at "
                 "line 1 column 7"},
        ReadCase{"\"1\"",
                 "invalid type: string \"1\", expected a non-negative integer at line 1 column 7"},
        ReadCase{"null",
                 "invalid type: null, expected a non-negative integer at line 1 column 7"}));

TEST(Readers, AcceptTheirKinds) {
  EXPECT_EQ(read_u64(doc("18446744073709551615")).value(), UINT64_MAX);
  EXPECT_EQ(read_u64(doc("0")).value(), 0u);
  EXPECT_EQ(read_i64(doc("-3")).value(), -3);
  EXPECT_EQ(read_f64(doc("2")).value(), 2.0);
  // A negative float with an exponent; -0.5 and -5 are exact in binary, so comparing for equality
  // is sound.
  EXPECT_EQ(read_f64(doc("-0.5e1")).value(), -5.0);
  EXPECT_EQ(read_string(doc(R"("\u00e9")")).value(), "\xC3\xA9");
  EXPECT_EQ(read_bool(doc("false")).value(), false);
  // For an optional type null means no value; anything else goes to the reader of the inner type.
  EXPECT_EQ(read_value<std::optional<std::string>>(doc("null")).value(), std::nullopt);
  EXPECT_EQ(read_value<std::optional<std::string>>(doc(R"("x")")).value(), "x");
}

TEST(Readers, RefuseOtherKinds) {
  struct Case {
    // The readers return different types; reducing them to Result<bool> lets one table hold them.
    Result<bool> result;
    const char* message;
  };
  // Keeps the error and drops the value: TRY returns early with the error of r, and a success
  // becomes true.
  auto ok = [](auto r) -> Result<bool> {
    TRY(std::move(r));
    return true;
  };
  // Errors inside a container point at the element, not at the container: the 2 in the map is at
  // column 14, the null in the array at column 7. An optional string that gets an array asks for a
  // string and does not mention null.
  for (const auto& [result, message] : {
           Case{ok(read_string(doc("1"))),
                "invalid type: integer `1`, expected a string at line 1 column 1"},
           Case{ok(read_bool(doc("\"true\""))),
                "invalid type: string \"true\", expected a boolean at line 1 column 1"},
           Case{ok(read_i64(doc("1.5"))),
                "invalid type: floating point `1.5`, expected an integer at line 1 column 1"},
           Case{ok(read_i64(doc("9223372036854775808"))),
                "invalid type: integer `9223372036854775808`, expected an integer at line 1 column "
                "1"},
           Case{ok(read_f64(doc("null"))),
                "invalid type: null, expected a number at line 1 column 1"},
           Case{ok(read_value<std::optional<std::string>>(doc("[]"))),
                "invalid type: a sequence, expected a string at line 1 column 1"},
           Case{ok(read_value<std::map<std::string, std::string>>(doc("[]"))),
                "invalid type: a sequence, expected a map at line 1 column 1"},
           Case{ok(read_value<std::map<std::string, std::string>>(doc(R"({"a":"x","b":2})"))),
                "invalid type: integer `2`, expected a string at line 1 column 14"},
           Case{ok(read_value<std::vector<std::string>>(doc("{}"))),
                "invalid type: a map, expected a sequence at line 1 column 1"},
           Case{ok(read_value<std::vector<std::string>>(doc(R"(["a", null])"))),
                "invalid type: null, expected a string at line 1 column 7"},
       }) {
    // The expected message is printed as well, since it is what identifies the row.
    ASSERT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().message, message);
  }
}

TEST(Readers, StringMapTakesTheLaterDuplicate) {
  // A map keeps "3" for b, the later of the two, where a lookup through Fields would report a
  // duplicate.
  auto map = read_value<std::map<std::string, std::string>>(doc(R"({"b":"1","a":"2","b":"3"})"));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
}

TEST(Readers, StringArrayInOrder) {
  EXPECT_EQ(read_value<std::vector<std::string>>(doc(R"(["b","a",""])")).value(),
            (std::vector<std::string>{"b", "a", ""}));
}

TEST(Readers, Variant) {
  constexpr std::array<std::string_view, 4> modes = {"ask", "acceptEdits", "plan", "auto"};
  // The result is the index in the list of names, so the order of that list has to match whatever
  // the index is used for.
  EXPECT_EQ(read_variant(doc(R"("plan")"), modes).value(), 2u);

  auto unknown = read_variant(doc(R"({"mode": "fast"})").members[0].value, modes);
  ASSERT_FALSE(unknown.has_value());
  // The message lists the names in the order of the array, and the position is that of the value,
  // not of its key.
  EXPECT_EQ(unknown.error().message,
            "unknown variant `fast`, expected one of `ask`, `acceptEdits`, `plan`, `auto` at line "
            "1 column 10");

  // A value that is no string fails as an ordinary string read does, without listing the names.
  auto wrong = read_variant(doc("3"), modes);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message,
            "invalid type: integer `3`, expected a string at line 1 column 1");
}

TEST(ErrorAt, Wording) {
  // The text is kept as given and just the position is added to it; the braces hold line and
  // column, in that order.
  EXPECT_EQ(error_at("invalid length 5, expected at most 4 elements", {1, 1}).message,
            "invalid length 5, expected at most 4 elements at line 1 column 1");
}

}  // namespace
}  // namespace tarnix::json
