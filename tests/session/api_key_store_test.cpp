/*
 * Checks that the one stored API key can be written, replaced, read and deleted, and how failures
 * of the underlying store surface. The session functions work on a process-wide store, which the
 * fixture swaps for an in-memory one before each test and takes out afterwards. Tests act through
 * the session functions and then look into the same store object directly.
 */
#include "session/api_key_store.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "platform/memory_credential_store.hpp"

using tarnix::Error;
using tarnix::platform::MemoryCredentialStore;
namespace session = tarnix::session;

namespace {

class ApiKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { session::set_api_key_credential_store(store_); }
  void TearDown() override { session::set_api_key_credential_store(nullptr); }

  // Shared with the session code while a test runs, so size(), read() and set_failure() act on the
  // very store the functions use.
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

}  // namespace

TEST_F(ApiKeyStoreTest, NoEntryReadsNothingAndDeleteSucceeds) {
  EXPECT_EQ(session::read_api_key(), std::nullopt);
  EXPECT_TRUE(session::delete_api_key());
  // Deleting twice shows that a missing entry counts as success, whether or not a delete came
  // before.
  EXPECT_TRUE(session::delete_api_key());
}

TEST_F(ApiKeyStoreTest, StoreReplaceAndDeleteTheOneSharedEntry) {
  ASSERT_TRUE(session::store_api_key("key-one"));
  ASSERT_TRUE(session::store_api_key("kéy-two-🔑"));
  // Still one entry after two stores: the second key replaced the first.
  EXPECT_EQ(store_->size(), 1u);
  // The entry both programs look for.
  EXPECT_EQ(store_->read("Tarnix Desktop", "api-key").value(), "kéy-two-🔑");
  EXPECT_EQ(session::read_api_key(), "kéy-two-🔑");

  ASSERT_TRUE(session::delete_api_key());
  EXPECT_EQ(session::read_api_key(), std::nullopt);
  EXPECT_EQ(store_->size(), 0u);
}

TEST_F(ApiKeyStoreTest, StoreFailuresPassTheirTextAndReadsCountAsSignedOut) {
  ASSERT_TRUE(session::store_api_key("stored-key"));
  const Error unavailable =
      Error::from_text("The system keychain is not available: no session bus");
  // From here on the store fails with this error until set_failure(std::nullopt) clears it.
  store_->set_failure(unavailable);

  // A read has no way to report the error, so an unreachable store looks the same as having no
  // key; store and delete do hand the error on.
  EXPECT_EQ(session::read_api_key(), std::nullopt);
  auto stored = session::store_api_key("new-key");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), unavailable);
  auto deleted = session::delete_api_key();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), unavailable);

  store_->set_failure(Error::from_text("Access denied"));
  EXPECT_EQ(session::store_api_key("new-key").error().message, "Access denied");
  EXPECT_EQ(session::delete_api_key().error().message, "Access denied");

  // Nothing was changed by the failed calls.
  store_->set_failure(std::nullopt);
  EXPECT_EQ(session::read_api_key(), "stored-key");
}
