// The JSON requests (model list, usage) and connect_api, against the fake
// model service.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/sign_in.hpp"
#include "api/site.hpp"
#include "platform/credentials.hpp"
#include "session/api_key_store.hpp"
#include "support/fake_model_service.hpp"
#include "support/scoped_env.hpp"

namespace tarnix::api {
namespace {

using testing::FakeModelService;

// Builds connections to a fake service and checks what the JSON requests send, what they return
// for good and bad replies, and how a connection is made from the stored key and the site setting.
// The fetch functions take the connection and give either JSON or an error record. The last test
// uses no service: it puts its own credential store in place for the whole process and takes it
// out again.
ApiConnection connection_to(const FakeModelService& service) {
  return ApiConnection(service.base_url(), "sk-models-key", http::new_api_http_client());
}

TEST(ApiGetJson, ModelListIsReadWithTheKey) {
  FakeModelService service(nlohmann::json::parse(R"({"models": {"body": {"data": [
      {"id": "tarnix:auto", "context_length": 200000, "max_output_tokens": 8192},
      {"id": "small", "context_length": "4096", "max_output_tokens": -1}]}}})"));
  auto models = fetch_models(connection_to(service));
  ASSERT_TRUE(models) << models.error().message;
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(find_model_limits(*models, "tarnix:auto"), (ModelLimits{200000, 8192}));
  // A context length written as a string and a negative output limit both count as not given, so
  // this model has the same limits as one that is missing from the list.
  EXPECT_EQ(find_model_limits(*models, "small"), ModelLimits{});
  EXPECT_EQ(find_model_limits(*models, "missing"), ModelLimits{});

  auto requests = service.requests("/v1/models");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-models-key");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "TarnixDesktop/0.2.0");
}

TEST(ApiGetJson, RepliesAndTheirResults) {
  // One service and one connection serve all three parts; set_models swaps the reply between the
  // calls.
  FakeModelService service;
  ApiConnection c = connection_to(service);
  // A reply without `data` is an empty list.
  service.set_models(nlohmann::json{{"body", {{"object", "list"}}}});
  auto models = fetch_models(c);
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, nlohmann::json::array());

  service.set_models(nlohmann::json{{"body", "not json"}});
  models = fetch_models(c);
  ASSERT_FALSE(models);
  // A body that is not JSON is reported as a network error without a timeout, even though an
  // answer did arrive.
  EXPECT_EQ(models.error(), network_error(TimedOut::No));

  service.set_models(nlohmann::json::parse(
      R"({"status": 401, "body": {"error": {"code": "invalid_api_key", "message": "No."}}})"));
  models = fetch_models(c);
  ASSERT_FALSE(models);
  // Code and message come from the body and the status from the reply; with no Retry-After header
  // the first field stays empty.
  EXPECT_EQ(models.error(), (ApiError{std::nullopt, "invalid_api_key", "No.", 401, false}));
}

TEST(ApiGetJson, UsageDaysAreClamped) {
  FakeModelService service(nlohmann::json{{"usage", {{"body", {{"requests", 3}}}}}});
  ApiConnection c = connection_to(service);
  // No value means 30 days, and other values are held between 1 and 90: 0 and -5 become 1, 365
  // becomes 90, and 7 passes unchanged.
  const std::pair<std::optional<int64_t>, std::string> cases[] = {
      {std::nullopt, "days=30"}, {0, "days=1"}, {-5, "days=1"}, {365, "days=90"}, {7, "days=7"}};
  for (const auto& [days, query] : cases) {
    auto usage = fetch_usage(c, days);
    ASSERT_TRUE(usage) << usage.error().message;
    EXPECT_EQ(*usage, (nlohmann::json{{"requests", 3}}));
    // The requests of earlier cases stay in the log, so the newest one is the one to check.
    EXPECT_EQ(service.requests("/v1/usage").back().query, query);
  }
}

// Gives the same key, or none, whatever names it is asked for. Writing reports success but keeps
// nothing, and removing reports that nothing was there.
class StoredKey : public platform::CredentialStore {
 public:
  explicit StoredKey(std::optional<std::string> key) : key_(std::move(key)) {}
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return key_;
  }
  Result<void> write(std::string_view, std::string_view, std::string_view) override { return {}; }
  Result<bool> remove(std::string_view, std::string_view) override { return false; }

 private:
  std::optional<std::string> key_;
};

TEST(ConnectApi, NeedsAStoredKeyAndReadsTheSiteNow) {
  session::set_api_key_credential_store(std::make_shared<StoredKey>(std::nullopt));
  auto c = connect_api();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), signed_out_error());

  session::set_api_key_credential_store(std::make_shared<StoredKey>("sk-stored"));
  {
    // The variable is set just inside this block. The site is checked after the block, so the
    // connection must have taken its address during the call. The trailing slash is dropped.
    tarnix::testing::ScopedEnv site("TARNIX_SITE", "http://localhost:4321/");
    c = connect_api();
  }
  // Done before the assertions, because a failed ASSERT returns at once and would leave this store
  // in place for later tests.
  session::set_api_key_credential_store(nullptr);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->site, "http://localhost:4321");
  EXPECT_EQ(c->api_key, "sk-stored");
  EXPECT_TRUE(c->client);
}

}  // namespace
}  // namespace tarnix::api
