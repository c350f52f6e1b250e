/*
 * Checks the JSON form of transcript items in both directions. An accepted text goes through
 * read_item, is written once by write_item in a fixed key order and once by item_to_json with
 * ascending keys, and the first of these outputs is read again to prove that nothing was lost. A
 * refused text must fail in read_item with a message that holds the expected fragment. Both tests
 * take their rows from tables, so a new item or preview type needs a row for its accepted form and
 * rows for its faults.
 */
#include "session/transcript.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace {

using namespace tarnix;
using namespace tarnix::session;

// write_item appends to a writer instead of returning text, so the finished string has to be taken
// out of the writer afterwards.
std::string compact(const Item& i) {
  json::Writer w;
  write_item(w, i);
  return w.take();
}

// The three texts describe one item. The two outputs differ only in key order, at the top level
// and inside the preview, while the input may also leave out optional keys or carry unknown ones.
// A user item without "attachments", for example, gains an empty array in both outputs.
struct RoundTrip {
  const char* input;
  const char* compact;    // "type" first, then table order
  const char* in_memory;  // keys ascending
};

class ItemRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ItemRoundTrip, WritesBothFormsAndReadsBack) {
  const auto& c = GetParam();
  auto item = read_item(std::string_view(c.input));
  // This has to stop the test on failure, because the lines below dereference the item.
  ASSERT_TRUE(item) << item.error().message;
  EXPECT_EQ(compact(*item), c.compact);
  // This form goes through a JSON node, not the streaming writer, so the two expected texts guard
  // two separate pieces of code that must agree on names and values.
  EXPECT_EQ(json::to_compact(item_to_json(*item)), c.in_memory);

  auto again = read_item(std::string_view(c.compact));
  ASSERT_TRUE(again) << again.error().message;
  // Comparing items, not texts, shows that defaults filled in on the first read survive being
  // written and read.
  EXPECT_EQ(*again, *item);
}

// Several inputs put "type" last, in the item or in its preview, so the reader cannot count on
// knowing the variant before it meets the other fields. The diff row shows both orders at once:
// type, path, diff, added, removed, created when streamed, but added, created, diff, path,
// removed, type in memory. In the json preview "text" is a string that happens to contain JSON, so
// its inner quotes stay escaped and it is never turned into an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemRoundTrip,
    ::testing::Values(
        RoundTrip{R"({"type":"user","text":"hi"})",
                  R"({"type":"user","text":"hi","attachments":[]})",
                  R"({"attachments":[],"text":"hi","type":"user"})"},
        RoundTrip{R"({"attachments":["a.png","b.txt"],"text":"see","type":"user"})",
                  R"({"type":"user","text":"see","attachments":["a.png","b.txt"]})",
                  R"({"attachments":["a.png","b.txt"],"text":"see","type":"user"})"},
        RoundTrip{R"({"text":"answer","type":"assistant"})",
                  R"({"type":"assistant","text":"answer"})",
                  R"({"text":"answer","type":"assistant"})"},
        // A none preview drops keys of no meaning.
        RoundTrip{
            R"({"type":"tool","id":"c1","name":"read_file","title":"Read a","ok":true,"output":"x","preview":{"junk":1,"type":"none"}})",
            R"({"type":"tool","id":"c1","name":"read_file","title":"Read a","ok":true,"output":"x","preview":{"type":"none"}})",
            R"({"id":"c1","name":"read_file","ok":true,"output":"x","preview":{"type":"none"},"title":"Read a","type":"tool"})"},
        RoundTrip{
            R"({"preview":{"created":true,"removed":0,"added":3,"diff":"@@ -0,0 +1,3 @@","path":"a.txt","type":"diff"},"output":"","ok":false,"title":"t","name":"write_file","id":"c2","type":"tool"})",
            R"({"type":"tool","id":"c2","name":"write_file","title":"t","ok":false,"output":"","preview":{"type":"diff","path":"a.txt","diff":"@@ -0,0 +1,3 @@","added":3,"removed":0,"created":true}})",
            R"({"id":"c2","name":"write_file","ok":false,"output":"","preview":{"added":3,"created":true,"diff":"@@ -0,0 +1,3 @@","path":"a.txt","removed":0,"type":"diff"},"title":"t","type":"tool"})"},
        RoundTrip{
            R"({"type":"tool","id":"c3","name":"run_command","title":"t","ok":true,"output":"o","preview":{"type":"command","command":"ls -la"}})",
            R"({"type":"tool","id":"c3","name":"run_command","title":"t","ok":true,"output":"o","preview":{"type":"command","command":"ls -la"}})",
            R"({"id":"c3","name":"run_command","ok":true,"output":"o","preview":{"command":"ls -la","type":"command"},"title":"t","type":"tool"})"},
        RoundTrip{
            R"({"type":"tool","id":"c4","name":"web_fetch","title":"t","ok":true,"output":"o","preview":{"url":"https://x.test/","type":"url"}})",
            R"({"type":"tool","id":"c4","name":"web_fetch","title":"t","ok":true,"output":"o","preview":{"type":"url","url":"https://x.test/"}})",
            R"({"id":"c4","name":"web_fetch","ok":true,"output":"o","preview":{"type":"url","url":"https://x.test/"},"title":"t","type":"tool"})"},
        RoundTrip{
            R"({"type":"tool","id":"c5","name":"mcp__s__t","title":"t","ok":true,"output":"o","preview":{"type":"json","text":"{\"a\":1}"}})",
            R"({"type":"tool","id":"c5","name":"mcp__s__t","title":"t","ok":true,"output":"o","preview":{"type":"json","text":"{\"a\":1}"}})",
            R"({"id":"c5","name":"mcp__s__t","ok":true,"output":"o","preview":{"text":"{\"a\":1}","type":"json"},"title":"t","type":"tool"})"},
        // An extra key is gone after writing; an empty text stays a string.
        RoundTrip{R"({"type":"notice","code":"stopped","text":"","extra":[1]})",
                  R"({"type":"notice","code":"stopped","text":""})",
                  R"({"code":"stopped","text":"","type":"notice"})"}));

// The error is a fragment to look for, not the whole message, so a row need not repeat position
// details. A bare "invalid type" accepts any message of that kind.
struct Refusal {
  const char* input;
  const char* error;
};

// A fixture is tied to one parameter type, so the refusals need a class apart from ItemRoundTrip.
class ItemRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ItemRefusal, FailsWithTheReadersMessage) {
  auto item = read_item(std::string_view(GetParam().input));
  // An item that is wrongly accepted has no error to print, so the input is shown instead.
  ASSERT_FALSE(item) << GetParam().input;
  EXPECT_NE(item.error().message.find(GetParam().error), std::string::npos) << item.error().message;
}

// Leaving a key out and giving it as null are different things: "attachments" may be absent but
// not null, and a tool without a preview must say {"type":"none"}. A notice needs its "text" even
// though an empty one is accepted above. Repeated known keys fail, whether the values agree, as
// for "type", or differ, as for "ok". The counts of a diff must be whole and not negative, so -1
// and 2.5 are both type errors. Variant names are checked per level, so "text" is no preview type
// although it is a field name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemRefusal,
    ::testing::Values(
        Refusal{R"("user")", "invalid type"}, Refusal{"null", "invalid type"},
        Refusal{R"({"text":"x"})", "missing field `type`"},
        Refusal{R"({"type":"system","text":"x"})",
                "unknown variant `system`, expected one of `user`, `assistant`, `tool`, `notice`"},
        Refusal{R"({"type":"user","text":"x","type":"user"})", "duplicate field `type`"},
        Refusal{R"({"type":"user","text":"x","attachments":null})", "invalid type: null"},
        Refusal{R"({"type":"user","text":"x","attachments":[1]})", "invalid type"},
        Refusal{R"({"type":"user"})", "missing field `text`"},
        Refusal{R"({"type":"notice","code":"stopped"})", "missing field `text`"},
        Refusal{R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o"})",
                "missing field `preview`"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"ok":false,"output":"o","preview":{"type":"none"}})",
            "duplicate field `ok`"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":"yes","output":"o","preview":{"type":"none"}})",
            "invalid type"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o","preview":null})",
            "invalid type: null"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o","preview":{"type":"text","text":"x"}})",
            "unknown variant `text`, expected one of `none`, `diff`, `command`, `url`, `json`"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o","preview":{"type":"diff","path":"a","diff":"","added":-1,"removed":0,"created":false}})",
            "invalid type"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o","preview":{"type":"diff","path":"a","diff":"","added":2.5,"removed":0,"created":false}})",
            "invalid type"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o","preview":{"type":"diff","path":"a","diff":"","added":1,"removed":0,"created":"no"}})",
            "invalid type"},
        Refusal{
            R"({"type":"tool","id":"c","name":"n","title":"t","ok":true,"output":"o","preview":{"type":"diff","path":"a","diff":"","added":1,"created":true}})",
            "missing field `removed`"}));

}  // namespace
