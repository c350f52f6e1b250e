// The usage and model-list commands against the fake model service.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/usage_commands.hpp"
#include "platform/memory_credential_store.hpp"
#include "session/api_key_store.hpp"
#include "support/app/test_transport.hpp"
#include "support/fake_model_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using nlohmann::json;

class UsageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session::set_api_key_credential_store(keys);
    ASSERT_TRUE(session::store_api_key("sk-test"));
  }
  void TearDown() override { session::set_api_key_credential_store(nullptr); }

  // The reply or rejection of a call as a JSON value.
  json call(std::string_view name, std::string_view args = "{}") {
    Outcome o = transport.call(name, args);
    last_ok = o.ok;
    return json::parse(o.value.text);
  }

  std::shared_ptr<platform::MemoryCredentialStore> keys =
      std::make_shared<platform::MemoryCredentialStore>();
  tarnix::testing::FakeModelService service;
  tarnix::testing::ScopedEnv site{"TARNIX_SITE", service.base_url().c_str()};
  tarnix::testing::TempDir data;
  TestTransport transport{make_app(data.path(), {"tarnix-desktop"})};
  App& app = transport.app();
  bool last_ok = false;
};

TEST_F(UsageCommandsTest, UsageAsksForTheClampedDaysAndPassesTheReplyOn) {
  const json reply = {{"days", {{{"day", "2026-12-30"}, {"chargeUsd", 1.25}}}}, {"wallet", 3}};
  service.set_usage(json{{"body", reply}});
  const struct {
    const char* args;
    const char* query;
  } cases[] = {
      {"{}", "days=30"},           {R"({"days":null})", "days=30"}, {R"({"days":0})", "days=1"},
      {R"({"days":7})", "days=7"}, {R"({"days":365})", "days=90"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("usage", c.args), reply) << c.args;
    EXPECT_TRUE(last_ok);
    auto sent = service.requests("/v1/usage");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().query, c.query) << c.args;
    EXPECT_EQ(sent.back().header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.back().header("Accept"), "application/json");
  }
}

TEST_F(UsageCommandsTest, SignedOutRejectsBothWithoutAsking) {
  ASSERT_TRUE(session::delete_api_key());
  const std::string expected =
      R"({"code":"signed_out","message":"Sign in first.","status":0,"retryable":false})";
  for (const char* name : {"usage", "models"}) {
    EXPECT_EQ(transport.call(name), (Outcome{false, JsonText{expected}})) << name;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(UsageCommandsTest, ServiceErrorsRejectWithTheErrorObject) {
  service.set_usage(json{{"status", 401},
                         {"body", {{"error", {{"code", "invalid_api_key"}, {"message", "No."}}}}}});
  EXPECT_EQ(
      call("usage"),
      (json{
          {"code", "invalid_api_key"}, {"message", "No."}, {"status", 401}, {"retryable", false}}));
  EXPECT_FALSE(last_ok);
}

TEST_F(UsageCommandsTest, ModelsKeepsTheDataArrayForTheLimitsOfLaterTurns) {
  const json entries = {
      {{"id", "a"}, {"context_length", 1000.5}, {"max_output_tokens", 200}, {"name", "A"}},
      {{"id", "a"}, {"context_length", 1}, {"max_output_tokens", 1}},
      {{"id", "b"}, {"context_length", -3}, {"max_output_tokens", 7}},
      {{"id", "c"}, {"context_length", 4096}, {"max_output_tokens", 512}},
  };
  service.set_models(json{{"body", {{"data", entries}, {"object", "list"}}}});
  EXPECT_EQ(call("models"), entries);
  EXPECT_TRUE(last_ok);
  EXPECT_EQ(service.requests("/v1/models").size(), 1u);

  // The first entry of an id counts; a value that is not a whole non-negative
  // number is unknown while the other may still be read.
  EXPECT_EQ(write_model_limits(app, "a"), (api::ModelLimits{std::nullopt, 200}));
  EXPECT_EQ(write_model_limits(app, "b"), (api::ModelLimits{std::nullopt, 7}));
  EXPECT_EQ(write_model_limits(app, "c"), (api::ModelLimits{4096, 512}));
  EXPECT_EQ(write_model_limits(app, "C"), api::ModelLimits{});

  // A failed call keeps the list.
  service.set_models(json{{"status", 503}, {"body", "down"}});
  EXPECT_EQ(call("models")["code"], "http_error");
  EXPECT_FALSE(last_ok);
  EXPECT_EQ(write_model_limits(app, "c"), (api::ModelLimits{4096, 512}));

  // A reply without a data array empties it.
  service.set_models(json{{"body", {{"data", "none"}}}});
  EXPECT_EQ(call("models"), json::array());
  EXPECT_TRUE(last_ok);
  EXPECT_EQ(write_model_limits(app, "c"), api::ModelLimits{});
}

TEST_F(UsageCommandsTest, APoisonedModelListStillAnswersButKeepsNothing) {
  try {
    auto held = app.model_list.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const json entries = {{{"id", "c"}, {"context_length", 4096}}};
  service.set_models(json{{"body", {{"data", entries}}}});
  EXPECT_EQ(call("models"), entries);
  EXPECT_TRUE(last_ok);
  EXPECT_EQ(write_model_limits(app, "c"), api::ModelLimits{});
}

}  // namespace
}  // namespace tarnix::app
