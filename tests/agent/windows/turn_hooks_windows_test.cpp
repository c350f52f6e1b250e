// A turn's hooks on Windows: they run through the PowerShell command line,
// and a stand-in powershell.exe first on PATH runs their commands.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/loop_fixture.hpp"
#include "platform/environment.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::agent {
namespace {

using testing::answer;
using testing::LoopFixture;

class WindowsTurnHooks : public ::testing::Test {
 protected:
  // The folder goes in front because the first match on PATH wins. It is made absolute so that a
  // hook started in another working folder still finds it.
  tarnix::testing::ScopedEnv path_{"PATH",
                                   (std::filesystem::absolute(TARNIX_STANDIN_DIR).string() + ";" +
                                    platform::environment_variable("PATH").value_or(""))
                                       .c_str()};
};

TEST_F(WindowsTurnHooks, PromptHookOutputJoinsTheUserMessage) {
  LoopFixture f;
  f.add_hook("UserPromptSubmit", "echo extra");
  f.client->steps.push_back({{}, answer("ok"), false});
  f.run();
  EXPECT_EQ(f.session.messages[0].content, "the prompt\n\nAdded by the person's hook:\nextra\n");
}

TEST_F(WindowsTurnHooks, ABlockedPromptAddsNoMessageAndSavesNothing) {
  LoopFixture f;
  tarnix::testing::TempDir sessions;
  f.context.sessions_dir = sessions.path();
  // Exit status 2 blocks the prompt, as it does for bash hooks: no message, no request, and
  // nothing saved.
  f.add_hook("UserPromptSubmit", "err not now; exit 2");
  f.run();
  EXPECT_TRUE(f.session.messages.empty());
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"hook_blocked"}));
  EXPECT_TRUE(std::filesystem::is_empty(sessions.path()));
}

TEST_F(WindowsTurnHooks, StopHookOutputIsANotice) {
  LoopFixture f;
  f.add_hook("Stop", "echo stop ran");
  f.client->steps.push_back({{}, answer("done"), false});
  f.run();
  EXPECT_EQ(f.notices(), std::vector<std::string>{"hook_output"});
  // The expected text ends in a bare "\n", not "\r\n", so the notice reads the same as on other
  // platforms.
  EXPECT_EQ(std::get<session::item::Notice>(f.session.transcript.back()).text, "stop ran\n");
}

}  // namespace
}  // namespace tarnix::agent
