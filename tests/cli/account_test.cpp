#include "bin/tarnix/account.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory_credential_store.hpp"
#include "session/api_key_store.hpp"
#include "session/settings.hpp"
#include "support/fake_model_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace cli = tarnix::cli;
namespace session = tarnix::session;
using nlohmann::json;
using tarnix::Error;
using tarnix::Result;
using tarnix::testing::FakeModelService;
using namespace std::chrono_literals;

namespace {

// Time that passes only through waits, which it records.
class StepClock : public tarnix::api::ApiClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  bool wait(std::chrono::milliseconds duration, const tarnix::CancelToken&) override {
    waits.push_back(duration);
    now_ += duration;
    if (on_wait) on_wait();
    return false;
  }
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> on_wait;

 private:
  std::chrono::steady_clock::time_point now_{};
};

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override { session::set_api_key_credential_store(store); }
  void TearDown() override { session::set_api_key_credential_store(nullptr); }

  // Serves `script`, with the start reply's fields replaced by `start`.
  void serve(json start, json script = json::object()) {
    json reply = {{"device_code", "dev-42"},
                  {"user_code", "ABCD-EFGH"},
                  {"url", "{{base_url}}/approve"},
                  {"interval", 1},
                  {"expires_in", 600}};
    reply.update(start);
    script["connect_start"] = {{"body", reply}};
    service = std::make_unique<FakeModelService>(script);
    site.reset();  // puts the old value back before the new one is set
    site = std::make_unique<tarnix::testing::ScopedEnv>("TARNIX_SITE", service->base_url().c_str());
  }

  Result<void> sign_in() {
    return cli::sign_in(
        dir.path(),
        [this](std::string_view text) -> Result<void> {
          out += text;
          return {};
        },
        &clock);
  }

  std::string address_lines() const {
    return "Open this address and approve code ABCD-EFGH:\n" + service->base_url() + "/approve\n";
  }

  std::shared_ptr<tarnix::platform::MemoryCredentialStore> store =
      std::make_shared<tarnix::platform::MemoryCredentialStore>();
  tarnix::testing::TempDir dir;
  std::unique_ptr<FakeModelService> service;
  std::unique_ptr<tarnix::testing::ScopedEnv> site;
  StepClock clock;
  std::string out;
};

const json kApproved = {{"body",
                         {{"status", "approved"},
                          {"key", "sk-fake-key"},
                          {"user", {{"name", "Test User"}, {"email", "test@example.com"}}},
                          {"organization", "Test Org"}}}};

}  // namespace

TEST_F(AccountTest, ApprovalStoresTheKeyAndSavesTheAccountIntoFreshSettings) {
  session::Settings before;
  before.model = "m1";
  ASSERT_TRUE(session::write_settings_file(dir.path(), before));
  serve({{"interval", 120}}, {{"connect_poll", json::array({"pending", "pending", kApproved})}});
  // The desktop program changes the settings while the person approves.
  clock.on_wait = [&] {
    if (clock.waits.size() != 1) return;
    session::Settings changed = session::load_settings(dir.path());
    changed.theme = "dark";
    ASSERT_TRUE(session::write_settings_file(dir.path(), changed));
  };

  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(out, address_lines() + "Signed in as Test User (test@example.com).\n");
  EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>(3, 30s));
  EXPECT_EQ(session::read_api_key(), "sk-fake-key");
  session::Settings after = session::load_settings(dir.path());
  EXPECT_EQ(after.account, (session::Account{"Test User", "test@example.com", "Test Org"}));
  EXPECT_EQ(after.model, "m1");
  EXPECT_EQ(after.theme, "dark");

  auto starts = service->requests("/api/v1/connect/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].json(), json({{"client", "Tarnix command line"}}));
  EXPECT_EQ(starts[0].header("accept"), "application/json");
  auto polls = service->requests("/api/v1/connect/poll");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].json(), json({{"device_code", "dev-42"}}));
}

TEST_F(AccountTest, OutcomesThatEndTheSignIn) {
  struct Case {
    json start;
    json polls;
    std::string error;
    size_t poll_count;
  };
  const std::vector<Case> cases = {
      {{{"expires_in", 0}},
       json::array({"approved"}),
       std::string("The sign in expired. Try again."),
       0},
      {json::object(), json::array({"pending", "denied"}), std::string("The request was refused."),
       2},
      {json::object(), json::array({"expired"}), std::string("The sign in expired. Try again."), 1},
      // Pending until the deadline: interval 0 polls each second, for 3 seconds.
      {{{"interval", 0}, {"expires_in", 3}},
       json::array({"pending"}),
       std::string("The sign in expired. Try again."),
       3},
      {json::object(), json::array({json{{"status", 500}, {"body", {{"error", "x"}}}}}),
       "Unexpected answer from Tarnix (status 500).", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    out.clear();
    serve(c.start, {{"connect_poll", c.polls}});
    auto r = sign_in();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(out, address_lines());
    EXPECT_EQ(service->requests("/api/v1/connect/poll").size(), c.poll_count);
    EXPECT_EQ(session::read_api_key(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
  }
}

TEST_F(AccountTest, UnusablePollAnswersKeepPolling) {
  serve(json::object(), {{"connect_poll", json::array({503, 429, json{{"body", "not json"}},
                                                       "pending", kApproved})}});
  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(service->requests("/api/v1/connect/poll").size(), 5u);
  EXPECT_EQ(session::read_api_key(), "sk-fake-key");
}

TEST_F(AccountTest, StartFailures) {
  serve({{"url", "https://elsewhere.example/approve"}});
  auto r = sign_in();
  EXPECT_EQ(r.error().message,
            ("Tarnix sent a sign-in address on another site, so it was not opened."));
  EXPECT_EQ(out, "");

  serve({{"interval", "soon"}});
  EXPECT_EQ(sign_in().error().message, ("Tarnix sent an answer the app cannot read."));

  service.reset();  // nothing listens on its port any more
  EXPECT_EQ(sign_in().error().message, ("Could not reach Tarnix. Check your internet connection."));
  EXPECT_EQ(out, "");
}

TEST_F(AccountTest, ServiceTextsAreShownWithoutControlCharacters) {
  serve({{"user_code", "AB\x1b[31mCD\r"}},
        {{"connect_poll",
          json::array({json{{"body",
                             {{"status", "approved"},
                              {"key", "k"},
                              {"user", {{"name", "Ann\x07"}, {"email", "a@x\u009b"}}}}}}})}});
  auto signed_in = sign_in();
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(out, "Open this address and approve code AB[31mCD:\n" + service->base_url() +
                     "/approve\nSigned in as Ann (a@x).\n");
}

TEST_F(AccountTest, AKeyThatCannotBeStoredEndsTheSignInWithoutSavingTheAccount) {
  serve(json::object());
  store->set_failure(Error::from_text("The system keychain is not available: no bus"));
  EXPECT_EQ(sign_in().error().message, ("The system keychain is not available: no bus"));
  EXPECT_EQ(out, address_lines());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST_F(AccountTest, SignOutForgetsKeyAndAccountAndKeepsTheRest) {
  session::Settings before;
  before.model = "m1";
  before.account = session::Account{"Ann", "a@x", ""};
  ASSERT_TRUE(session::write_settings_file(dir.path(), before));
  ASSERT_TRUE(session::store_api_key("sk-1"));

  ASSERT_TRUE(cli::sign_out(dir.path()));
  EXPECT_EQ(session::read_api_key(), std::nullopt);
  session::Settings after = session::load_settings(dir.path());
  EXPECT_EQ(after.account, std::nullopt);
  EXPECT_EQ(after.model, "m1");

  // Nothing stored and no settings file: still a success, and the file is written.
  tarnix::testing::TempDir empty;
  ASSERT_TRUE(cli::sign_out(empty.path()));
  EXPECT_TRUE(std::filesystem::exists(empty.path() / "settings.json"));

  store->set_failure(Error::from_text("The system keychain is not available: no bus"));
  EXPECT_EQ(cli::sign_out(dir.path()).error().message,
            ("The system keychain is not available: no bus"));
}
