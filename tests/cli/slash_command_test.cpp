/*
 * Checks how a typed request becomes a prompt: a leading /name that equals a command's name
 * exactly gives that command's text, with $ARGUMENTS replaced by the words after the name, and
 * other requests come back unchanged.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bin/tarnix/conversation.hpp"

namespace cli = tarnix::cli;
using tarnix::extensions::SlashCommand;

TEST(ExpandSlashCommand, ProjectCommandsByExactName) {
  const std::vector<SlashCommand> commands = {
      {"fix", "", "Fix $ARGUMENTS now; then check $ARGUMENTS."},
      {"review", "", "Review the diff."},
  };
  // A text without $ARGUMENTS gets the words after a blank line. One space after the name is
  // dropped and the others stay, so "/review  the  parser " ends in " the  parser ".
  struct Case {
    std::string request, prompt;
  } cases[] = {
      {"/fix the tests", "Fix the tests now; then check the tests."},
      {"/fix", "Fix  now; then check ."},
      {"/review", "Review the diff.\n\n"},
      {"/review  the  parser ", "Review the diff.\n\n the  parser "},
      {"/Review x", "/Review x"},
      {"/unknown words", "/unknown words"},
      {"/exit now", "/exit now"},
      {"no slash /fix", "no slash /fix"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(cli::expand_slash_command(c.request, commands), c.prompt);
  }
}
