// sign_in with its polling task, sign_in_cancel and sign_out, against the
// fake model service on loopback.

#include "app/sign_in_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "stand_ins.hpp"
#include "support/app/test_transport.hpp"
#include "support/fake_model_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A clock whose waits end only when the test allows them (each then moves
// the time on by the wait's length) or when the token is set.
class GatedClock final : public api::ApiClock {
 public:
  // Time stands still between granted waits, so an expiry computed from this clock depends on the
  // permits a test gives and not on how fast the machine runs.
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }

  // Returns true when the token ended the wait and false when a permit did. Both the poll's pauses
  // and the tests' checks hang on the one condition variable, which is why every change here is
  // followed by notify_all.
  bool wait(std::chrono::milliseconds duration, const CancelToken& token) override {
    // Registered before this function takes the mutex, because the callback locks it too. Taking
    // the lock in the callback keeps a cancellation from slipping in between the predicate's check
    // and the sleep, where its notification would be lost. The registration is declared before the
    // lock, so the mutex is already released when the registration is destroyed.
    auto wake = token.on_cancel([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Wakes a test that sits in wait_for_waiters.
    changed_.notify_all();
    changed_.wait(lock, [&] { return token.is_cancelled() || permits_ > 0; });
    --waiting_;
    // Cancellation is looked at first: with a permit and a set token at once, the wait counts as
    // cancelled and the permit stays for a later wait.
    if (token.is_cancelled()) {
      ++cancelled_;
      changed_.notify_all();
      return true;
    }
    // One permit pays for one wait, whatever its length. After a granted wait of 1000 ms now() is
    // one second later, although hardly any real time has passed.
    --permits_;
    elapsed_ += duration;
    return false;
  }

  // Permits add up and may be given before a wait has begun, so a test can call this right after
  // sign_in without checking that the poll has reached the clock.
  void allow(int waits) {
    std::lock_guard lock(mutex_);
    permits_ += waits;
    changed_.notify_all();
  }
  // Counts the waits in progress now, unlike wait_for_cancelled, whose count is a total that does
  // not go down.
  bool wait_for_waiters(int count) {
    return wait_until([&] { return waiting_ >= count; });
  }
  bool wait_for_cancelled(int count) {
    return wait_until([&] { return cancelled_ >= count; });
  }

 private:
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex_);
    // The limit turns a missing wait or cancellation into a false result, so the test fails
    // instead of hanging.
    return changed_.wait_for(lock, 20s, pred);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  int waiting_ = 0;
  int permits_ = 0;
  int cancelled_ = 0;
};

// What a command without a result answers on success.
const Outcome kNull{true, JsonText::null()};

// The fake service's own start reply.
json default_start() {
  // The service puts its own address in place of {{base_url}}, so the address is on the same site
  // the app is told to use. The ApprovedSignIn test relies on this when it compares with
  // approve_url().
  return {{"body",
           {{"device_code", "fake-device-code"},
            {"user_code", "FAKE-CODE"},
            {"url", "{{base_url}}/approve"},
            {"interval", 1},
            {"expires_in", 600}}}};
}

Outcome rejected(std::string_view text) {
  return Outcome{false, JsonText::string(text)};
}

// Member order matters: the key store, the service and TARNIX_SITE are in place before make_app
// runs, and destruction in reverse order takes the transport down while the things it uses still
// exist.
class SignInTest : public ::testing::Test {
 protected:
  // The one event that arrives next.
  Event next_event() {
    // Two events arriving together fail the check. On a timeout an empty Event is returned, so the
    // caller's comparisons fail without front() being called on an empty vector.
    std::vector<Event> events = transport.events().wait_and_take(20s);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Event{} : events.front();
  }

  std::optional<std::string> stored_key() {
    auto key = keys.store->read(session::kApiKeyService, session::kApiKeyUser);
    // A failed read and a missing key both come out as nullopt.
    return key ? *key : std::nullopt;
  }

  std::string approve_url() const { return service.base_url() + "/approve"; }

  MemoryKeyStore keys;
  testing::FakeModelService service;
  testing::ScopedEnv site{"TARNIX_SITE", service.base_url().c_str()};
  testing::TempDir dir;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  // Shared with the app through the transport, so the test can steer the waits of the running
  // poll.
  std::shared_ptr<GatedClock> clock = std::make_shared<GatedClock>();
  TestTransport transport{make_app(dir.path(), {"tarnix-desktop"}), {shell, clock}};
  App& app = transport.app();
};

TEST_F(SignInTest, ApprovedSignInStoresTheKeyAndAccountThenReports) {
  // The reply comes while no permit has been given, which shows that sign_in does not wait for the
  // approval; polling goes on in the background.
  Outcome reply = transport.call("sign_in");
  EXPECT_EQ(reply,
            (Outcome{true, JsonText::value({{"code", "FAKE-CODE"}, {"url", approve_url()}})}));
  EXPECT_EQ(shell->opened(), std::vector<std::string>{approve_url()});

  const std::string tag = current_settings(app).device;
  ASSERT_EQ(tag.size(), 4u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Read again from the folder, to prove that the tag was saved and is not just held in memory.
  EXPECT_EQ(session::load_settings(dir.path()).device, tag);
  auto starts = service.requests("/api/v1/connect/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].json(), (json{{"client", "Tarnix Desktop (" + tag + ")"}}));
  EXPECT_EQ(starts[0].header("authorization"), std::nullopt);

  // The poll waits one interval before its first request, so a single permit leads to exactly one
  // poll.
  clock->allow(1);
  Event event = next_event();
  EXPECT_EQ(event.name, "signin");
  // The payload is compared as text, so the order of the keys counts as well.
  EXPECT_EQ(event.payload.text, R"({"account":{"name":"Test User","email":"test@example.com",)"
                                R"("organization":"Test Org"},"status":"approved"})");
  // Waits because the focus request may come after the event has been taken.
  EXPECT_TRUE(shell->wait_focused(1));
  EXPECT_EQ(stored_key(), "sk-fake-key");
  const session::Account account{"Test User", "test@example.com", "Test Org"};
  EXPECT_EQ(session::load_settings(dir.path()).account, account);
  auto polls = service.requests("/api/v1/connect/poll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].json(), (json{{"device_code", "fake-device-code"}}));

  // A later sign-in names the same device.
  ASSERT_TRUE(transport.call("sign_in").ok);
  starts = service.requests("/api/v1/connect/start");
  ASSERT_EQ(starts.size(), 2u);
  // Equal bodies mean the saved tag was used again and no new one was made.
  EXPECT_EQ(starts[1].json(), starts[0].json());
}

TEST_F(SignInTest, OtherOutcomesAreReportedWithoutStoringAnything) {
  struct Case {
    std::string name;
    json start;  // null: the default start reply
    json polls;
    int waits;  // intervals until the outcome
    std::string payload;
    size_t poll_requests;
  };
  // With a lifetime of 0 seconds the sign-in has run out by the time the first interval is over.
  // The expiry is checked before asking, so the scripted "pending" is not fetched and the case
  // expects 0 polls.
  const json expiring = {
      {"body",
       {{"device_code", "d"}, {"user_code", "U"}, {"url", "{{base_url}}/a"}, {"expires_in", 0}}}};
  // Replies that leave the outcome open cost one interval each: 429, the pending 500, the
  // unreadable 502 and "pending" use four waits, and "denied" ends the polling on the fifth. An
  // approval that brings no key is reported as expired.
  const Case cases[] = {
      {"denied", nullptr, json::array({"denied"}), 1, R"({"status":"denied"})", 1},
      {"expired", nullptr, json::array({"expired"}), 1, R"({"status":"expired"})", 1},
      {"approved without a key", nullptr, json::array({{{"body", {{"status", "approved"}}}}}), 1,
       R"({"status":"expired"})", 1},
      {"waiting through 429, a pending 500 and a body that is no JSON", nullptr,
       json::array({429,
                    {{"status", 500}, {"body", {{"status", "pending"}}}},
                    {{"status", 502}, {"body", "Bad gateway"}},
                    "pending",
                    "denied"}),
       5, R"({"status":"denied"})", 5},
      {"an unknown status", nullptr, json::array({{{"body", {{"status", "maybe"}}}}}), 1,
       R"({"message":"Unexpected answer from Tarnix (status 200).","status":"error"})", 1},
      {"expiry after the first interval", expiring, json::array({"pending"}), 1,
       R"({"status":"expired"})", 0},
  };
  int events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.set_connect_start(c.start.is_null() ? default_start() : c.start);
    service.set_connect_poll(c.polls);
    // The service keeps its requests across the cases, so each case counts the difference. After
    // "denied" the total is 1; "expired" raises it to 2 and is credited with 1.
    const size_t before = service.requests("/api/v1/connect/poll").size();
    ASSERT_TRUE(transport.call("sign_in").ok);
    // The number must match exactly. Too few permits leave the poll waiting until next_event gives
    // up, and a spare one would carry over into the next case.
    clock->allow(c.waits);
    Event event = next_event();
    EXPECT_EQ(event.name, "signin");
    EXPECT_EQ(event.payload.text, c.payload);
    // The window is brought forward for every outcome, not just for an approval, and the count
    // runs on over the cases.
    EXPECT_TRUE(shell->wait_focused(++events));
    EXPECT_EQ(service.requests("/api/v1/connect/poll").size() - before, c.poll_requests);
  }
  EXPECT_EQ(keys.store->size(), 0u);
  EXPECT_EQ(current_settings(app).account, std::nullopt);
}

TEST_F(SignInTest, RefusedStartsOpenNothingAndStartNoPoll) {
  // Uses the service's real port, so the port cannot be the reason for the refusal.
  const std::string other_scheme = "https://127.0.0.1:" + std::to_string(service.port()) + "/a";
  const std::string foreign =
      "Tarnix sent a sign-in address on another site, so it was not opened.";
  auto start_with_url = [](const std::string& url) {
    return json{{"body", {{"device_code", "d"}, {"user_code", "U"}, {"url", url}}}};
  };
  struct Case {
    json start;
    std::string rejection;
  };
  // A message in the error body is passed on word for word, and without one the status number is
  // named. A successful status whose body is no JSON, or lacks the device code, counts as
  // unreadable.
  const Case cases[] = {
      {start_with_url("https://elsewhere.example/approve"), foreign},
      {start_with_url("http://127.0.0.1:1/approve"), foreign},
      {start_with_url(other_scheme), foreign},
      {{{"status", 503},
        {"body", {{"error", {{"code", "down"}, {"message", "Down for maintenance."}}}}}},
       "Down for maintenance."},
      {{{"status", 500}, {"body", "oops"}}, "Tarnix answered with status 500."},
      {{{"body", "not json"}}, "Tarnix sent an answer the app cannot read."},
      {{{"body", {{"user_code", "U"}, {"url", "{{base_url}}/a"}}}},
       "Tarnix sent an answer the app cannot read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.dump());
    service.set_connect_start(c.start);
    EXPECT_EQ(transport.call("sign_in"), rejected(c.rejection));
  }
  {
    // Overrides the fixture's value for this block. The app already exists, so the case also
    // depends on the site being looked up at each sign-in.
    testing::ScopedEnv closed{"TARNIX_SITE", "http://127.0.0.1:1"};
    EXPECT_EQ(transport.call("sign_in"),
              rejected("Could not reach Tarnix. Check your internet connection."));
  }
  // Has to come before the browser failure below, since RecordingShell notes an address even when
  // it then fails.
  EXPECT_TRUE(shell->opened().empty());
  EXPECT_FALSE(app.sign_in_slot.read_or(std::nullopt).has_value());

  // A browser that cannot be started: the signal is in the slot, but
  // nothing polls.
  service.set_connect_start(default_start());
  shell->fail_with("No browser is set up.");
  EXPECT_EQ(transport.call("sign_in"), rejected("No browser is set up."));
  EXPECT_TRUE(app.sign_in_slot.read_or(std::nullopt).has_value());
}

TEST_F(SignInTest, CancelledOrReplacedPollsEndWithoutAnEvent) {
  ASSERT_TRUE(transport.call("sign_in").ok);
  // Makes sure the poll is inside its wait, so the cancellation is seen there and counted.
  ASSERT_TRUE(clock->wait_for_waiters(1));
  EXPECT_EQ(transport.call("sign_in_cancel"), kNull);
  ASSERT_TRUE(clock->wait_for_cancelled(1));

  // A newer sign-in stops the one that waits; only the newer one reports.
  ASSERT_TRUE(transport.call("sign_in").ok);
  // The cancelled wait cannot satisfy this: GatedClock lowers waiting_ in the same locked step
  // that raises cancelled_.
  ASSERT_TRUE(clock->wait_for_waiters(1));
  ASSERT_TRUE(transport.call("sign_in").ok);
  // The total is 2: one from sign_in_cancel and one from the sign-in that was replaced.
  ASSERT_TRUE(clock->wait_for_cancelled(2));
  EXPECT_TRUE(transport.events().take().empty());
  EXPECT_TRUE(service.requests("/api/v1/connect/poll").empty());
  EXPECT_EQ(keys.store->size(), 0u);

  ASSERT_TRUE(clock->wait_for_waiters(1));
  // The replaced poll has left the clock by now, so the permit can only go to the newer one.
  clock->allow(1);
  EXPECT_EQ(next_event().name, "signin");
  EXPECT_TRUE(shell->wait_focused(1));
  EXPECT_TRUE(transport.events().take().empty());
  EXPECT_EQ(service.requests("/api/v1/connect/poll").size(), 1u);
}

TEST_F(SignInTest, SignOutStopsTurnsDeletesTheKeyAndForgetsTheAccount) {
  ASSERT_TRUE(session::store_api_key("sk-old"));
  ASSERT_TRUE(session::save_account(app.settings, {"A", "a@example.com", ""}));
  ASSERT_TRUE(session::save_device_tag(app.settings, "beef"));
  // The map receives a copy. The check on turn.stop works because copies of the token share one
  // state.
  RunningTurn turn;
  (*app.running_sessions.lock())->emplace("s1", turn);
  (*app.model_list.lock())->push_back(json{{"id", "m"}});

  EXPECT_EQ(transport.call("sign_out"), kNull);
  EXPECT_TRUE(turn.stop.is_cancelled());
  EXPECT_EQ(stored_key(), std::nullopt);
  // The fallback list holds one element, so the check cannot pass by way of the fallback.
  EXPECT_TRUE(app.model_list.read_or({json()}).empty());
  session::Settings saved = session::load_settings(dir.path());
  EXPECT_EQ(saved.account, std::nullopt);
  // Signing out forgets the person but not the device, so the next sign-in names the same one.
  EXPECT_EQ(saved.device, "beef");

  // Without a stored key it succeeds all the same.
  EXPECT_EQ(transport.call("sign_out"), kNull);

  // A failed deletion is the rejection, and the account stays.
  ASSERT_TRUE(session::save_account(app.settings, {"A", "a@example.com", ""}));
  keys.store->set_failure(Error::from_text("The keychain is locked."));
  // The account may be forgotten only once the key is gone; otherwise a stored key would remain
  // with no account shown for it.
  EXPECT_EQ(transport.call("sign_out"), rejected("The keychain is locked."));
  EXPECT_TRUE(current_settings(app).account.has_value());
}

}  // namespace
}  // namespace tarnix::app
