/*
 * Pins down the saved text of a session by writing sessions, reading them back and comparing both
 * the structs and the bytes. A table of bad inputs shows that one fault in a nested value fails
 * the read. The rest covers the short list entry, the notation of charges, to-dos read from a
 * parsed value, and the rules for titles and checkpoints. Tests share no state, so they can run in
 * any order.
 */
#include "session/session_record.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace tarnix;
using namespace tarnix::session;

// A session that holds every kind of message, item, preview and record.
Session full_session() {
  Session s;
  s.id = "0123456789abcdef0123456789abcdef";
  // The quote needs escaping and the last two bytes are one UTF-8 character, so this is more than
  // plain ASCII.
  s.title = "Fix the \"parser\" \xc3\xa9";
  s.project = "/home/ann/shop";
  s.model = "m-large";
  s.created = 1700000000000;
  // The largest unsigned 64-bit number: a signed integer or a double on the way would change it.
  s.updated = 18446744073709551615ull;
  s.messages.push_back({"user", "hello\n\ttab", {}, std::nullopt});
  s.messages.push_back(
      {"user",
       nlohmann::json::parse(
           R"([{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}])"),
       {},
       std::nullopt});
  // The second call carries extra fields beside the known ones, one of them nested, to put them
  // through the round trip too.
  s.messages.push_back({"assistant",
                        "",
                        {{"c1", "function", {"read_file", R"({"path":"a"})"}, {}},
                         {"c2", "function", {"run", "{}"}, {{"zeta", 1}, {"alpha", {{"b", 2}}}}}},
                        std::nullopt});
  s.messages.push_back({"tool", "out", {}, "c1"});
  s.messages.push_back({"assistant", nullptr, {}, std::nullopt});
  s.transcript = {
      item::User{"hello", {}},
      item::User{"look", {"shot.png", "notes.txt"}},
      item::Assistant{"Sure."},
      item::Tool{"c1", "read_file", "Read a", true, "out", preview::None{}},
      item::Tool{"c2", "write_file", "Write b", false, "",
                 preview::Diff{"b", "@@ -1 +1 @@\n-x\n+y\n", 1, 1, false}},
      item::Tool{"c3", "run_command", "Run", true, "", preview::Command{"make test"}},
      item::Tool{"c4", "web_fetch", "Fetch", true, "", preview::Url{"https://x.test/?q=1"}},
      item::Tool{"c5", "mcp__s__t", "Call", true, "", preview::Json{R"({"k":[1]})"}},
      item::Notice{"stopped", ""},
  };
  s.todos = {{"write tests", "in_progress"}, {"ship", "whatever"}};
  s.checkpoints = {{{{"a.txt", std::nullopt, "new"}, {"b.txt", "old", ""}}}};
  s.totals = {12, 34, 0.0125};
  return s;
}

TEST(SessionFile, FullSessionWritesReadsAndWritesAgainToTheSameBytes) {
  const Session s = full_session();
  const std::string first = session_to_compact(s);
  auto back = read_session(first);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  // Comparing the text again catches a writer whose output differs between equal sessions, which
  // comparing structs cannot show.
  EXPECT_EQ(session_to_compact(*back), first);
}

// Fields left at their defaults are still written, and the missing `before` becomes null instead
// of losing its key. The order is compared as text, so adding or moving a field means changing
// this string.
TEST(SessionFile, WritesKeysInOrderWithEveryKeyPresent) {
  Session s;
  s.id = "abc";
  s.checkpoints = {{{{"p", std::nullopt, "x"}}}};
  EXPECT_EQ(session_to_compact(s),
            R"({"id":"abc","title":"","project":"","model":"","created":0,"updated":0,)"
            R"("messages":[],"transcript":[],"todos":[],)"
            R"("checkpoints":[{"changes":[{"path":"p","before":null,"after":"x"}]}],)"
            R"("totals":{"inputTokens":0,"outputTokens":0,"chargeUsd":0.0}})");
}

TEST(SessionFile, NewSessionRoundTripsAndHasAFreshVersion4Id) {
  const Session a = new_session("/p", "m");
  const Session b = new_session("/p", "m");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 32u);
  // The id has the form of a version 4 UUID in 32 lower-case hex digits without hyphens. The digit
  // at index 12 holds the version, and the one at index 16 starts with the bits 10, which leaves
  // 8, 9, a or b.
  EXPECT_EQ(a.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.id[12], '4');
  EXPECT_NE(std::string("89ab").find(a.id[16]), std::string::npos);
  EXPECT_EQ(a.project, "/p");
  EXPECT_EQ(a.model, "m");
  EXPECT_TRUE(a.title.empty());
  // Times count milliseconds: a clock in seconds would give about 1.7 billion and fail here.
  EXPECT_GT(a.created, 1600000000000u);
  EXPECT_LE(a.created, a.updated);

  const std::string text = session_to_compact(a);
  auto back = read_session(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(session_to_compact(*back), text);
}

TEST(SessionFile, AcceptedForms) {
  // Only an id: everything else takes its default.
  auto s = read_session(R"({"id":"abc"})");
  ASSERT_TRUE(s) << s.error().message;
  Session expected;
  expected.id = "abc";
  EXPECT_EQ(*s, expected);

  // Unknown keys are skipped; white space around the value is fine.
  s = read_session(" \r\n\t{\"preview\":{\"x\":[1,{}]},\"id\":\"abc\"} \n");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, "abc");

  // An integer charge reads as a double and is written with a fraction.
  s = read_session(R"({"totals":{"chargeUsd":2}})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->totals.charge_usd, 2.0);
  EXPECT_NE(session_to_compact(*s).find(R"("chargeUsd":2.0})"), std::string::npos);

  // A change without `before` reads as null and is written back with it.
  s = read_session(R"({"checkpoints":[{"changes":[{"after":"x","path":"p"}]}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_NE(session_to_compact(*s).find(R"({"path":"p","before":null,"after":"x"})"),
            std::string::npos);

  // A to-do keeps any status and drops extra keys.
  s = read_session(R"({"todos":[{"status":"blocked","content":"c","note":1}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->todos, (std::vector<Todo>{{"c", "blocked"}}));

  // Array forms: Session and Totals may stop early.
  s = read_session(R"(["abc","t","/p","m",5,6,[],[],[["c","done"]],[[[["p",null,"x"]]]],[7]])");
  // Values go by position in the order of the written keys, so 5 and 6 are `created` and
  // `updated`. The four brackets before "p" open the list of checkpoints, one checkpoint, its list
  // of changes and one change. The final [7] fills the input tokens and leaves the other two
  // totals at zero.
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->title, "t");
  EXPECT_EQ(s->updated, 6u);
  EXPECT_EQ(s->todos, (std::vector<Todo>{{"c", "done"}}));
  EXPECT_EQ(s->checkpoints.at(0).changes.at(0), (Change{"p", std::nullopt, "x"}));
  EXPECT_EQ(s->totals, (Totals{7, 0, 0.0}));
  s = read_session(R"(["abc"])");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, "abc");
}

// `error` is a part of the message to look for, so the wording around it may change.
struct Refusal {
  const char* input;
  const char* error;
};

class SessionRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SessionRefusal, FailsTheWholeRead) {
  auto s = read_session(GetParam().input);
  ASSERT_FALSE(s) << GetParam().input;
  EXPECT_NE(s.error().message.find(GetParam().error), std::string::npos) << s.error().message;
}

// The length cases mark the limits of the array forms: Totals has three fields, so a fourth value
// fails, Session has eleven, so a twelfth fails, and a change must have all three of its values.
// 18446744073709551616 is one more than 64 bits can hold. The last five rows are a byte order
// mark, text after the value, a stray control byte, invalid UTF-8 and empty input.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefusal,
    ::testing::Values(
        Refusal{R"({"messages":null})", "invalid type: null"},
        Refusal{R"({"id":"a","id":"b"})", "duplicate field `id`"},
        Refusal{R"({"created":1.5})", "invalid type"}, Refusal{R"({"created":-1})", "invalid type"},
        Refusal{R"({"created":"1"})", "invalid type"},
        Refusal{R"({"updated":18446744073709551616})", ""},
        Refusal{R"({"title":null})", "invalid type: null"},
        Refusal{R"({"totals":"0"})", "invalid type"},
        Refusal{R"({"totals":{"chargeUsd":"1"}})", "invalid type"},
        Refusal{R"({"totals":[1,2,3,4]})", "invalid length 4"},
        Refusal{R"({"checkpoints":[{"changes":[{"path":"p","before":null}]}]})",
                "missing field `after`"},
        Refusal{R"({"checkpoints":[{"changes":[{"path":"p","before":1,"after":"x"}]}]})",
                "invalid type"},
        Refusal{R"({"checkpoints":[{}]})", "missing field `changes`"},
        Refusal{R"({"checkpoints":[[[["p","x"]]]]})", "invalid length 2"},
        Refusal{R"({"todos":[{"content":"c"}]})", "missing field `status`"},
        Refusal{R"({"todos":[["c"]]})", "invalid length 1"},
        Refusal{R"({"messages":[{"content":"x"}]})", "missing field `role`"},
        Refusal{R"({"transcript":[{"type":"user","text":"x","attachments":null}]})",
                "invalid type: null"},
        Refusal{R"(["a","","","",0,0,[],[],[],[],{},"extra"])", "invalid length 12"},
        Refusal{"\xef\xbb\xbf{}", ""}, Refusal{R"({} x)", ""}, Refusal{"{\"id\":\"a\"}\x01", ""},
        Refusal{"{\"id\":\"\xff\"}", ""}, Refusal{"", ""}));

// The outermost object is level 1; a 128th level fails.
std::string nested_session(int levels) {
  // The session object, the message list and the message object already use three levels, so 127
  // levels need 124 brackets. `levels` must be at least 3, since a negative count would turn into
  // a huge size.
  std::string content(static_cast<size_t>(levels - 3), '[');
  content += std::string(static_cast<size_t>(levels - 3), ']');
  return R"({"messages":[{"role":"user","content":)" + content + "}]}";
}

TEST(SessionFile, NestingIsLimitedTo127Levels) {
  EXPECT_TRUE(read_session(nested_session(127)));
  EXPECT_FALSE(read_session(nested_session(128)));
}

TEST(SessionHead, NeedsAllFourKeys) {
  auto h = read_head(R"({"messages":[],"updated":9,"project":"/p","title":"t","id":"abc"})");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(*h, (Head{"abc", "t", "/p", 9}));
  EXPECT_EQ(head_to_compact(*h), R"({"id":"abc","title":"t","project":"/p","updated":9})");
  // The JSON value sorts its keys, which puts `project` before `title`, while the compact text
  // above has them the other way round.
  EXPECT_EQ(json::to_compact(head_to_json(*h)),
            R"({"id":"abc","project":"/p","title":"t","updated":9})");

  // A session without a title is a Session but not a Head.
  const char* untitled = R"({"id":"abc","project":"/p","updated":1})";
  EXPECT_TRUE(read_session(untitled));
  auto missing = read_head(untitled);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `title`"), std::string::npos);

  EXPECT_FALSE(read_head(R"({"id":"a","title":"t","project":"/p","updated":-1})"));
  EXPECT_FALSE(read_head(R"({"id":"a","title":"t","project":"/p","updated":1} x)"));
}

TEST(Totals, ChargeNotation) {
  // Very small and very large charges switch to an exponent: 0.00001 and 1e15 are still written
  // out, 1e-7 and 1e16 are not.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {2.0, "2.0"},
      {0.0125, "0.0125"},
      {0.00001, "0.00001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      // Not finite: stored as 0 so the file can always be read back.
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {std::numeric_limits<double>::infinity(), "0.0"},
      {-std::numeric_limits<double>::infinity(), "0.0"},
  };
  for (const auto& [value, text] : cases) {
    Session s;
    s.totals.charge_usd = value;
    const std::string file = session_to_compact(s);
    // The closing brace pins the end of the number, as the charge is the last key; without it 2.0
    // would also match 2.05.
    EXPECT_NE(file.find(std::string(R"("chargeUsd":)") + text + "}"), std::string::npos)
        << text << " in " << file;
    auto back = read_session(file);
    ASSERT_TRUE(back) << back.error().message;
    // Texts are compared because a charge that is not finite comes back as 0 and no longer equals
    // the one in `s`.
    EXPECT_EQ(session_to_compact(*back), file);
    EXPECT_EQ(totals_to_json(s.totals).at("chargeUsd").get<double>(),
              std::isfinite(value) ? value : 0.0);
  }

  EXPECT_EQ(json::to_compact(totals_to_json({1, 2, 0.5})),
            R"({"chargeUsd":0.5,"inputTokens":1,"outputTokens":2})");
}

TEST(Todo, FromAParsedValue) {
  auto t = read_todo(nlohmann::json::parse(R"({"status":"pending","content":"c","x":null})"));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t, (Todo{"c", "pending"}));
  EXPECT_EQ(json::to_compact(todo_to_json(*t)), R"({"content":"c","status":"pending"})");

  // A to-do read this way must be an object: the array ["c","s"] fails here, although a session's
  // text may hold to-dos in that form.
  for (const char* bad : {R"({"content":"c"})", R"({"content":"c","status":1})",
                          R"({"content":null,"status":"s"})", R"(["c","s"])", R"("c")"}) {
    EXPECT_FALSE(read_todo(nlohmann::json::parse(bad))) << bad;
  }
}

TEST(TitleRule, FirstLineCutTo70Characters) {
  EXPECT_EQ(title_from_display("first\r\nsecond"), "first");
  EXPECT_EQ(title_from_display("one line"), "one line");
  EXPECT_EQ(title_from_display("\nsecond"), "");
  std::string long_line;
  for (int i = 0; i < 80; ++i) long_line += "\xc3\xa9";  // two bytes each
  // The 80 characters take 160 bytes and the first 70 take 140. A limit counted in bytes would
  // stop after 35 characters.
  EXPECT_EQ(title_from_display(long_line), long_line.substr(0, 140));

  Session s;
  apply_title_rule(s, "Hello\nthere");
  EXPECT_EQ(s.title, "Hello");
  // A title once set is kept, so later messages do not rename the session.
  apply_title_rule(s, "Other");
  EXPECT_EQ(s.title, "Hello");
}

TEST(CheckpointRule, KeepsTheTwentyNewestAndSkipsEmptyTurns) {
  Session s;
  add_checkpoint(s, {});
  EXPECT_TRUE(s.checkpoints.empty());
  // Turns 0 to 24 are added; keeping 20 drops 0 to 4, so the list runs from 5 to 24, oldest first.
  for (int i = 0; i < 25; ++i) add_checkpoint(s, {{{std::to_string(i), std::nullopt, ""}}});
  ASSERT_EQ(s.checkpoints.size(), kMaxCheckpoints);
  EXPECT_EQ(s.checkpoints.front().changes[0].path, "5");
  EXPECT_EQ(s.checkpoints.back().changes[0].path, "24");
}

}  // namespace
