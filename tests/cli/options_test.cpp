/*
 * Runs the command-line parser over a table of argument lists and compares each result with the
 * whole expected options or the whole expected error. The expected column has the parser's own
 * result type, so whether a row holds a value decides which branch of the loop checks it. Small
 * helpers build the two kinds of row, and no row depends on another.
 */
#include "bin/tarnix/options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using tarnix::Error;
using tarnix::Result;
using tarnix::cli::CliOptions;
using tarnix::cli::parse_cli_options;
using tarnix::session::Mode;

namespace {

struct Case {
  std::vector<std::string> args;
  Result<CliOptions> expected;
};

// Starts from the default options, so a row names only what should change. As whole structs are
// compared, an option that changes a field it should not also fails the row.
CliOptions with(auto change) {
  CliOptions o;
  change(o);
  return o;
}

std::unexpected<Error> error(std::string text) {
  return tarnix::fail(std::move(text));
}

// Brackets keep empty arguments and spaces visible: `{"-p", ""}` is shown as `[-p][]`.
std::string show(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

}  // namespace

TEST(ParseCliOptions, ArgumentVectors) {
  // A repeated option keeps its last value: "-p a --print b" gives "b", because both spellings set
  // the same field. In "--model --continue" the second word is used up as the model's name, so
  // `continue_last` stays false.
  const std::vector<Case> cases = {
      {{}, CliOptions{}},
      {{"-p", "fix the tests", "--mode", "auto"}, with([](auto& o) {
         o.print = "fix the tests";
         o.mode = Mode::Auto;
       })},
      {{"--print", "x"}, with([](auto& o) { o.print = "x"; })},
      {{"-p", "a", "--print", "b"}, with([](auto& o) { o.print = "b"; })},
      {{"-p", ""}, with([](auto& o) { o.print = ""; })},
      {{"--model", "m1", "--cwd", "/tmp/p", "--continue", "--no-sandbox"}, with([](auto& o) {
         o.model = "m1";
         o.cwd = "/tmp/p";
         o.continue_last = true;
         o.no_sandbox = true;
       })},
      {{"--cwd", "a", "--cwd", "b"}, with([](auto& o) { o.cwd = "b"; })},
      {{"--continue", "--continue"}, with([](auto& o) { o.continue_last = true; })},
      // A value is the next argument whatever it holds.
      {{"--model", "--continue"}, with([](auto& o) { o.model = "--continue"; })},
      {{"--cwd", "-p"}, with([](auto& o) { o.cwd = "-p"; })},
      {{"--mode", "ask"}, with([](auto& o) { o.mode = Mode::Ask; })},
      {{"--mode", "acceptEdits"}, with([](auto& o) { o.mode = Mode::AcceptEdits; })},
      {{"--mode", "plan"}, with([](auto& o) { o.mode = Mode::Plan; })},
      {{"--mode", "plan", "--mode", "auto"}, with([](auto& o) { o.mode = Mode::Auto; })},
      {{"--model", "é🔑"}, with([](auto& o) { o.model = "é🔑"; })},

      {{"fix", "the", "tests"}, error("Unknown option 'fix'. Try tarnix --help.")},
      {{"--mode=auto"}, error("Unknown option '--mode=auto'. Try tarnix --help.")},
      {{"--mode", "Auto"}, error("Unknown mode 'Auto'.")},
      {{"--mode", "accept-edits"}, error("Unknown mode 'accept-edits'.")},
      {{"--mode", ""}, error("Unknown mode ''.")},
      {{"--cwd"}, error("--cwd needs a value.")},
      {{"-p"}, error("-p needs a value.")},
      {{"--print"}, error("--print needs a value.")},
      {{"--model"}, error("--model needs a value.")},
      {{"--mode"}, error("--mode needs a value.")},
      {{"--continue", "login"}, error("Unknown option 'login'. Try tarnix --help.")},
      {{"--model", "m", "--help"}, error("Unknown option '--help'. Try tarnix --help.")},
      {{"-m", "x"}, error("Unknown option '-m'. Try tarnix --help.")},
      {{"-P", "x"}, error("Unknown option '-P'. Try tarnix --help.")},
      {{"--Print", "x"}, error("Unknown option '--Print'. Try tarnix --help.")},
      {{"--"}, error("Unknown option '--'. Try tarnix --help.")},
      {{"-pc"}, error("Unknown option '-pc'. Try tarnix --help.")},
      {{""}, error("Unknown option ''. Try tarnix --help.")},
      // The first error wins, whatever came before it.
      {{"--continue", "--bogus", "--mode"}, error("Unknown option '--bogus'. Try tarnix --help.")},
      {{"--mode", "x", "--cwd"}, error("Unknown mode 'x'.")},
      // Arguments that are not UTF-8, shown with replacement characters.
      {{"\xff"}, error("The argument '\xEF\xBF\xBD' is not valid UTF-8 text.")},
      {{"--cwd", "a\xc3"}, error("The argument 'a\xEF\xBF\xBD' is not valid UTF-8 text.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    auto got = parse_cli_options(c.args);
    if (c.expected) {
      // Must hold before the result is dereferenced. A failed ASSERT leaves the whole test, so
      // later rows are not run, while a failed EXPECT lets them go on.
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.expected);
    } else {
      // Reading the error of a result that holds a value is undefined, so this check has to stop
      // the test first.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}
