/*
 * Feeds small JSON texts to read_record and read_fields and compares the stored values, or the
 * error message with its line and column. Fields are bound to variables by reference and filled in
 * as the read goes, so the starting value of a variable shows whether the read touched it. Most
 * cases go through one shared record reader, which also serves as the element reader for nullable
 * and list fields.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/fields.hpp"
#include "json/parsed_document.hpp"

namespace tarnix::json {
namespace {

// The defaults 7 and "kept" are there to be told apart: an absent field keeps them, a null note
// replaces "kept" with nothing.
struct Sample {
  std::string name;
  uint64_t size = 7;
  std::optional<std::string> note = "kept";
  std::vector<std::string> tags;
  std::map<std::string, uint64_t> counts;
};

Result<Sample> read_sample(const Node& node) {
  Sample s;
  // Field order matters: an array is matched against it position by position. With one required
  // field and four optional ones, an array may hold 1 to 5 elements.
  TRY(read_record(node, "struct Sample", required_field("name", s.name),
                  optional_field("size", s.size), optional_field("note", s.note),
                  optional_field("tags", s.tags), optional_field("counts", s.counts)));
  return s;
}

// A text accepted by mistake yields "read", which matches no expected message, so the comparison
// fails without touching a missing error.
std::string error_of(const Result<Sample>& r) {
  return r ? std::string("read") : r.error().message;
}

TEST(ReadRecord, ObjectFieldsTakeTheirDefaultReaders) {
  // A repeated key inside the counts map is accepted and the later value wins, unlike a repeated
  // field of the record itself.
  auto s = read_sample(doc(R"({"x":[],"name":"n","note":null,"counts":{"a":1,"a":2}})"));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->size, 7u);  // absent: left as it was
  EXPECT_EQ(s->note, std::nullopt);
  EXPECT_EQ(s->counts, (std::map<std::string, uint64_t>{{"a", 2}}));

  // A missing field is placed at the closing brace (column 10 of the first text), a duplicate at
  // its second key, and a wrong type at the value.
  for (auto [text, message] : {
           std::pair{R"({"size":1})", "missing field `name` at line 1 column 10"},
           std::pair{R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 13"},
           std::pair{R"({"name":null})",
                     "invalid type: null, expected a string at line 1 column 9"},
           std::pair{R"({"name":"a","tags":["x",1]})",
                     "invalid type: integer `1`, expected a string at line 1 column 25"},
           std::pair{R"({"name":"a","counts":[]})",
                     "invalid type: a sequence, expected a map at line 1 column 22"},
           std::pair{R"("name")",
                     "invalid type: string \"name\", expected struct Sample at line 1 column 1"},
       }) {
    EXPECT_EQ(error_of(read_sample(doc(text))), message) << text;
  }
}

TEST(ReadRecord, ArrayGivesTheValuesInFieldOrder) {
  auto s = read_sample(doc(R"(["n",3,"x"])"));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->size, 3u);
  EXPECT_EQ(s->note, "x");
  EXPECT_TRUE(s->tags.empty());

  // A wrong length is blamed on the opening bracket, a wrong element on the element itself.
  EXPECT_EQ(error_of(read_sample(doc(R"(["n",3,"x",[],{},0])"))),
            "invalid length 6, expected at most 5 elements at line 1 column 1");
  EXPECT_EQ(error_of(read_sample(doc("[]"))),
            "invalid length 0, expected at least 1 element at line 1 column 1");
  EXPECT_EQ(error_of(read_sample(doc(R"(["n",-3])"))),
            "invalid type: integer `-3`, expected a non-negative integer at line 1 column 6");
}

TEST(ReadRecord, ArrayLengthWordingFollowsTheRequiredFields) {
  // Two required of three; all of two required.
  Node three = doc("[1]");
  // The two numbers are the fewest and the most elements allowed. When they are equal, a short
  // array is told the exact count instead of "at least".
  EXPECT_EQ(length_error(three, 2, 3).message,
            "invalid length 1, expected at least 2 elements at line 1 column 1");
  EXPECT_EQ(length_error(three, 2, 2).message,
            "invalid length 1, expected 2 elements at line 1 column 1");
  EXPECT_EQ(length_error(doc("[1,2,3]"), 2, 2).message,
            "invalid length 3, expected at most 2 elements at line 1 column 1");

  std::string a, b, c;
  auto r = read_record(doc(R"(["x","y"])"), "struct T", required_field("a", a),
                       required_field("b", b), required_field("c", c), optional_field("d", a));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid length 2, expected at least 3 elements at line 1 column 1");
}

TEST(ReadFields, KeysFirstLooksEveryKeyUpBeforeAnyValue) {
  Node node = doc(R"({"a":1,"b":"x","b":"y"})");
  auto fields = Fields::of(node);
  ASSERT_TRUE(fields.has_value());
  std::string a, b;

  // Here a is looked up and read before b is looked up, so the integer at column 6 fails first.
  auto in_turn = read_fields(*fields, required_field("a", a), required_field("b", b));
  ASSERT_FALSE(in_turn.has_value());
  EXPECT_EQ(in_turn.error().message,
            "invalid type: integer `1`, expected a string at line 1 column 6");

  // With the keys looked up first, the second b at column 16 is found before the value of a is
  // read.
  auto keys_first =
      read_fields<KeyOrder::KeysFirst>(*fields, required_field("a", a), required_field("b", b));
  ASSERT_FALSE(keys_first.has_value());
  EXPECT_EQ(keys_first.error().message, "duplicate field `b` at line 1 column 16");
}

TEST(ReadFields, AdaptersReadVariantsAndNullableRecords) {
  constexpr std::array<std::string_view, 2> kinds = {"text", "image"};
  Node node = doc(R"({"kind":"image","inner":null,"list":[{"name":"a"}]})");
  auto fields = Fields::of(node);
  ASSERT_TRUE(fields.has_value());
  size_t kind = 0;
  // Starts out holding a record, so the check below proves that null clears it.
  std::optional<Sample> inner = Sample{};
  std::vector<Sample> list;
  auto r = read_fields(*fields, required_field("kind", kind, one_of(kinds)),
                       required_field("inner", inner, or_null(read_sample)),
                       required_field("list", list, array_of(read_sample)));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(inner.has_value(), false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "a");

  std::string feedback;
  // Without or_null the same null is refused by the string reader.
  auto strict = read_fields(*fields, required_field("inner", feedback));
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().message, "invalid type: null, expected a string at line 1 column 25");
}

}  // namespace
}  // namespace tarnix::json
