// Device sign-in against the fake model service, with the key kept in an
// in-memory credential store and the account in a real settings file.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/sign_in.hpp"
#include "platform/credentials.hpp"
#include "session/api_key_store.hpp"
#include "session/settings.hpp"
#include "support/fake_model_service.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeModelService;

// Runs device sign-in from the start request through polling to the stored key and account, with
// scripted replies and a test clock. This store holds one secret in memory and can be told to fail
// or to call back just before a write, which lets the tests see the order of the two saves. The
// fixture puts it in place for the whole process and removes it afterwards. On approval the key is
// stored first and the account second; if the second save fails, the earlier key must be back in
// place.
class MemoryCredentials : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return secret;
  }
  Result<void> write(std::string_view, std::string_view, std::string_view value) override {
    // The callback runs before the failure check and before the secret changes, so it sees the
    // state as it was before the write.
    if (before_write) before_write();
    // A failed write leaves the earlier secret as it was.
    if (write_error) return fail(*write_error);
    secret = std::string(value);
    return {};
  }
  Result<bool> remove(std::string_view, std::string_view) override {
    // The result tells whether there was a secret to remove.
    bool had = secret.has_value();
    secret.reset();
    return had;
  }

  std::optional<std::string> secret;
  // While this is set, every write fails with this text.
  std::optional<std::string> write_error;
  std::function<void()> before_write;
};

TEST(ReadAccount, PollRepliesGiveTheirStatus) {
  auto read = [](uint16_t status, const char* text) {
    return read_account(status, nlohmann::json::parse(text));
  };
  EXPECT_EQ(read(200, R"({"status":"pending"})")->state, SignInState::pending);
  // The status word in the body decides, not the HTTP status: a 500 that says pending is still
  // pending.
  EXPECT_EQ(read(500, R"({"status":"pending"})")->state, SignInState::pending);
  EXPECT_EQ(read(200, R"({"status":"denied"})")->state, SignInState::denied);
  EXPECT_EQ(read(200, R"({"status":"expired"})")->state, SignInState::expired);
  // An approval whose key is not a string cannot be used and is treated as expired.
  EXPECT_EQ(read(200, R"({"status":"approved","key":5})")->state, SignInState::expired);

  auto approved = read(200, R"({"status":"approved","key":"sk-1",
      "user":{"name":"Ann","organization":"Inner"},"organization":"Outer"})");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->state, SignInState::approved);
  EXPECT_EQ(approved->key, "sk-1");
  // The outer organization wins over the one inside user, and the missing email becomes an empty
  // string.
  EXPECT_EQ(approved->account, (session::Account{"Ann", "", "Outer"}));
  approved = read(200, R"({"status":"approved","key":"sk-1","user":"x"})");
  // A user value of the wrong type empties the account but does not undo the approval.
  EXPECT_EQ(approved->account, (session::Account{"", "", ""}));

  // A missing, non-string or unknown status is an error that names the HTTP status, and so is a
  // body that is not an object.
  for (const char* other : {R"({})", R"([1])", R"({"status":3})", R"({"status":"done"})"}) {
    SCOPED_TRACE(other);
    auto e = read(500, other);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), connect_error("Unexpected answer from Tarnix (status 500)."));
  }
}

TEST(PollTimes, PeriodAndLifetimeAreClamped) {
  auto start = [](std::optional<uint64_t> interval, std::optional<uint64_t> expires) {
    return ConnectStart{"d", "u", "https://x", interval, expires};
  };
  // The period is held between 1 and 30 seconds and is 2 when the service names none: 0 becomes 1,
  // and 120 becomes 30.
  EXPECT_EQ(poll_period(start(0, {})), seconds(1));
  EXPECT_EQ(poll_period(start(120, {})), seconds(30));
  EXPECT_EQ(poll_period(start({}, {})), seconds(2));
  EXPECT_EQ(poll_period(start(5, {})), seconds(5));
  // The lifetime is capped at one hour, so 7200 becomes 3600, and is 600 seconds when none is
  // given.
  EXPECT_EQ(poll_lifetime(start({}, 7200)), seconds(3600));
  EXPECT_EQ(poll_lifetime(start({}, {})), seconds(600));
  EXPECT_EQ(poll_lifetime(start({}, 90)), seconds(90));
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    credentials = std::make_shared<MemoryCredentials>();
    session::set_api_key_credential_store(credentials);
  }
  // The store is shared by the whole process, so it must not outlast the test.
  void TearDown() override { session::set_api_key_credential_store(nullptr); }

  // The new service is built before the old one is destroyed, so a second call gives another port
  // and an empty request log. Read base_url again after each call.
  void serve(const nlohmann::json& script) { service = std::make_unique<FakeModelService>(script); }

  // Polls `service` with interval 0 (one second) on the test clock.
  Result<SignInResult> poll(std::optional<uint64_t> expires_in = {},
                            PollOptions options = PollOptions{}) {
    return poll_at(service->base_url(), expires_in, options);
  }
  Result<SignInResult> poll_at(const std::string& site, std::optional<uint64_t> expires_in,
                               PollOptions options) {
    // Options are passed by value, so setting the clock here does not touch the caller's copy.
    options.clock = &clock;
    ConnectStart start{"device-123", "CODE", site + "/approve", 0, expires_in};
    return poll_sign_in(site, start, settings, CancelToken(), options);
  }

  std::optional<session::Account> saved_account() const {
    // Reads the settings file afresh, so it shows what reached the disk, whereas current_settings
    // shows the state in memory.
    return session::load_settings(dir.path()).account;
  }

  testing::TempDir dir;
  // Built from dir, so it has to be declared after it: members are initialized in order of
  // declaration.
  session::SettingsState settings{dir.path(), session::Settings{}};
  std::shared_ptr<MemoryCredentials> credentials;
  std::unique_ptr<FakeModelService> service;
  // Its list of waits grows over all polls of one test unless it is cleared.
  TestClock clock;
};

TEST_F(SignInTest, StartSendsTheClientNameAndReadsTheReply) {
  // With an empty script the service gives its built-in start reply, whose values are checked
  // below.
  serve(nlohmann::json::object());
  auto start = start_sign_in(service->base_url(), kCommandLineClientName);
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ(start->device_code, "fake-device-code");
  EXPECT_EQ(start->user_code, "FAKE-CODE");
  EXPECT_EQ(start->url, service->base_url() + "/approve");
  EXPECT_EQ(start->interval, 1u);
  EXPECT_EQ(start->expires_in, 600u);

  auto requests = service->requests("/api/v1/connect/start");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"client":"Tarnix command line"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  // There is no key yet at this point, so the request must go out without one.
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(desktop_client_name("ab12"), "Tarnix Desktop (ab12)");
}

TEST_F(SignInTest, StartRefusesUnreadableRepliesAndOtherSites) {
  serve(nlohmann::json::object());
  const std::string base = service->base_url();
  const std::string port = std::to_string(service->port());
  const std::string unreadable = "Tarnix sent an answer the app cannot read.";
  const std::string foreign =
      "Tarnix sent a sign-in address on another site, so it was not opened.";
  const std::pair<nlohmann::json, std::optional<std::string>> cases[] = {
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}, {"url", base + "/a"}}}}, std::nullopt},
      {{{"body", {"d", "u", "{{base_url}}/a", 2, 60}}}, std::nullopt},
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}}}}, unreadable},
      {{{"body", {"d", "u"}}}, unreadable},
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}, {"url", base}, {"interval", -1}}}},
       unreadable},
      {{{"body", R"({"device_code":"d","device_code":"e","user_code":"u","url":"{{base_url}}"})"}},
       unreadable},
      {{{"body", "<html></html>"}}, unreadable},
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}, {"url", "http://localhost:" + port}}}},
       foreign},
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}, {"url", "https://127.0.0.1:" + port}}}},
       foreign},
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}, {"url", "http://127.0.0.1:1"}}}},
       foreign},
      {{{"body", {{"device_code", "d"}, {"user_code", "u"}, {"url", "javascript:alert(1)"}}}},
       foreign},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply.dump());
    // One service is kept for all cases so that base and port stay valid; just its start reply
    // changes.
    service->set_connect_start(reply);
    auto start = start_sign_in(base, "Tarnix Desktop (ab12)");
    if (!error) {
      EXPECT_TRUE(start) << start.error().message;
      continue;
    }
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error(), connect_error(*error));
  }

  service->set_connect_start(nlohmann::json::parse(
      R"({"status": 503, "headers": {"Retry-After": "3"}, "body": {"error": {"message": "Later."}}})"));
  auto start = start_sign_in(base, "x");
  ASSERT_FALSE(start);
  // The 3 comes from the header and the message from the body. The body has no code, so the
  // general one is used, and status 503 makes the error retryable.
  EXPECT_EQ(start.error(), (ApiError{3, "http_error", "Later.", 503, true}));
}

TEST_F(SignInTest, ApprovedAfterPendingRepliesStoresKeyThenAccount) {
  // The first four replies must all keep the polling going: a plain pending, a 429 without a body,
  // a 500 with HTML, and a 500 whose JSON says pending. The fifth approves.
  serve(nlohmann::json::parse(R"({"connect_poll": [
      "pending", 429,
      {"status": 500, "body": "<html>oops</html>"},
      {"status": 500, "body": {"status": "pending"}},
      {"body": {"status": "approved", "key": "sk-new",
                "user": {"name": "Ann", "email": "ann@example.com"}, "organization": "Org"}}]})"));
  // Starts empty, so the later comparison with false proves two things: the callback ran, and no
  // account was on disk when the key was written.
  std::optional<bool> account_saved_before_key;
  credentials->before_write = [&] { account_saved_before_key = saved_account().has_value(); };

  auto result = poll();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->outcome, SignInOutcome::approved);
  const session::Account ann{"Ann", "ann@example.com", "Org"};
  EXPECT_EQ(result->account, ann);
  EXPECT_EQ(credentials->secret, "sk-new");
  EXPECT_EQ(account_saved_before_key, false);
  // The account must be both in the file and in the settings held in memory.
  EXPECT_EQ(saved_account(), ann);
  EXPECT_EQ(session::current_settings(settings).account, ann);

  auto polls = service->requests("/api/v1/connect/poll");
  ASSERT_EQ(polls.size(), 5u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.body, R"({"device_code":"device-123"})");
    EXPECT_FALSE(p.header("authorization"));
  }
  // One wait of a second comes before each of the five polls; the 429 does not make the next wait
  // longer.
  EXPECT_EQ(clock.waits, std::vector<milliseconds>(5, seconds(1)));
}

TEST_F(SignInTest, OutcomesOtherThanApprovedStoreNothing) {
  struct Case {
    const char* name;
    const char* replies;
    std::optional<SignInOutcome> outcome;
    std::string error;
  };
  // An empty outcome means that an error is expected. The unknown answer is JSON with no known
  // status and ends the polling, unlike the HTML page with status 500 in the test above, which is
  // polled past.
  const Case cases[] = {
      {"denied", R"(["pending", "denied"])", SignInOutcome::denied, ""},
      {"expired", R"(["expired"])", SignInOutcome::expired, ""},
      {"approved without a key", R"([{"body": {"status": "approved"}}])", SignInOutcome::expired,
       ""},
      {"unknown answer", R"(["pending", {"status": 500, "body": {"what": 1}}])", std::nullopt,
       "Unexpected answer from Tarnix (status 500)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new service and so begins at its own first reply. The credential store is
    // shared by the cases, which works because none of them may store anything.
    serve(nlohmann::json{{"connect_poll", nlohmann::json::parse(c.replies)}});
    auto result = poll();
    if (c.outcome) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->outcome, *c.outcome);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_FALSE(credentials->secret);
    EXPECT_FALSE(saved_account());
  }
}

TEST_F(SignInTest, DeadlineEndsPollingAsExpired) {
  serve(nlohmann::json{{"connect_poll", {"pending"}}});
  // With a lifetime of 5 seconds and a period of 1, polls follow the waits that end at 1, 2, 3 and
  // 4 seconds. The fifth wait reaches the deadline, so no poll follows it: 5 waits and 4 polls.
  auto result = poll(5);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SignInOutcome::expired);
  EXPECT_EQ(service->requests("/api/v1/connect/poll").size(), 4u);
  EXPECT_EQ(clock.waits.size(), 5u);

  // The command-line program tests the deadline before each wait.
  serve(nlohmann::json{{"connect_poll", {"pending"}}});
  clock.waits.clear();
  // Tested before the wait, the deadline has not been reached at 4 seconds, so a fifth wait and a
  // fifth poll still happen. The test after that ends the polling.
  result = poll(5, PollOptions{.deadline_before_wait = true});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SignInOutcome::expired);
  EXPECT_EQ(service->requests("/api/v1/connect/poll").size(), 5u);
}

TEST_F(SignInTest, NetworkFailuresKeepPollingUntilTheDeadline) {
  // Nothing listens on port 1, and no other test can take it meanwhile.
  auto result = poll_at("http://127.0.0.1:1", 3, PollOptions{});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->outcome, SignInOutcome::expired);
  // A failed connection is handled like a pending reply. With a lifetime of 3 seconds the third
  // one-second wait reaches the deadline.
  EXPECT_EQ(clock.waits.size(), 3u);
}

TEST_F(SignInTest, KeyThatCannotBeStoredLeavesTheAccountUnsaved) {
  serve(nlohmann::json::object());  // approves at once
  // The store's own message must reach the caller unchanged.
  credentials->write_error = "The system keychain is not available: no bus";
  auto result = poll();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The system keychain is not available: no bus");
  EXPECT_FALSE(saved_account());
  // As the key is stored first, its failure must leave the account out of memory as well as out of
  // the file.
  EXPECT_FALSE(session::current_settings(settings).account);
}

TEST_F(SignInTest, AnAccountThatCannotBeSavedLeavesTheEarlierKey) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier_key;
    bool hook_fails;  // else the settings file cannot be written
    std::string error;
  };
  // Both ways of failing are tried with and without an earlier key, because restoring means
  // writing the old key back in one case and removing the new one in the other.
  const Case cases[] = {
      {"no key before, settings hook fails", std::nullopt, true, "The settings changed."},
      {"a key before, settings hook fails", "sk-old", true, "The settings changed."},
      {"no key before, settings not writable", std::nullopt, false, ""},
      {"a key before, settings not writable", "sk-old", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps a blocked settings file from carrying over to the next
    // one.
    testing::TempDir data;
    session::SettingsState state{data.path(), session::Settings{}};
    // A directory that already has the file's name makes saving the settings fail.
    if (!c.hook_fails) std::filesystem::create_directory(data.path() / "settings.json");
    // The store outlives the cases, so each one sets its own starting key.
    credentials->secret = c.earlier_key;
    serve(nlohmann::json::object());  // approves at once
    PollOptions options{.clock = &clock};
    if (c.hook_fails) {
      // This callback runs after the key is stored and before the account is saved, so failing
      // here stops the sign-in between the two.
      options.before_account_saved = [](session::SettingsState&) -> Result<void> {
        return fail("The settings changed.");
      };
    }
    ConnectStart start{"device-123", "CODE", service->base_url() + "/approve", 0, {}};
    auto result = poll_sign_in(service->base_url(), start, state, CancelToken(), options);
    ASSERT_FALSE(result);
    // The text of a file error depends on the system, so it is compared just for the callback
    // cases.
    if (!c.error.empty()) {
      EXPECT_EQ(result.error().message, c.error);
    }
    // The service had approved and sent a new key, so finding the earlier value, or none, shows
    // that the new key did not stay.
    EXPECT_EQ(credentials->secret, c.earlier_key);
    EXPECT_FALSE(session::current_settings(state).account);
  }
}

TEST_F(SignInTest, CancelledPollEndsWithoutAnOutcome) {
  serve(nlohmann::json{{"connect_poll", {"pending"}}});
  CancelToken token;
  // Cancelled before the poll starts, so the cancellation has to be noticed before the first
  // request is sent.
  token.cancel();
  ConnectStart start{"d", "u", service->base_url(), 0, {}};
  auto result = poll_sign_in(service->base_url(), start, settings, token, PollOptions{&clock});
  // Cancelling is a normal result with its own outcome, not an error.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, SignInOutcome::cancelled);
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace tarnix::api
