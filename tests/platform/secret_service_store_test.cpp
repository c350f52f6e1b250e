// Runs against the real Secret Service: `scripts/with-keyring` provides a
// private D-Bus session with an unlocked keyring. Without one the tests skip,
// unless TARNIX_REQUIRE_SECRET_SERVICE=1 makes that a failure.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/credentials.hpp"
#include "platform/shared_library.hpp"

using tarnix::platform::CredentialStore;
using tarnix::platform::system_credential_store;

namespace {

constexpr std::string_view kUnavailable = "The system keychain is not available: ";

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = system_credential_store();
    auto probe = store_->read(service_, user_);
    if (!probe && probe.error().message.starts_with(kUnavailable)) {
      const char* require = ::getenv("TARNIX_REQUIRE_SECRET_SERVICE");
      if (require != nullptr && std::string_view(require) == "1") {
        FAIL() << probe.error().message;
      }
      GTEST_SKIP() << probe.error().message;
    }
    ASSERT_TRUE(probe) << probe.error().message;
  }
  void TearDown() override {
    if (store_) (void)store_->remove(service_, user_);
  }

  std::shared_ptr<CredentialStore> store_;
  // A service of its own, so that a run outside the private session never
  // touches the program's real entry.
  const std::string service_ = "Tarnix Desktop test " + std::to_string(::getpid());
  const std::string user_ = "api-key";
};

}  // namespace

TEST_F(SecretServiceStoreTest, RoundTripReplaceAndDelete) {
  EXPECT_EQ(store_->read(service_, user_).value(), std::nullopt);

  ASSERT_TRUE(store_->write(service_, user_, "first-key"));
  EXPECT_EQ(store_->read(service_, user_).value(), "first-key");

  // Storing again replaces the secret of the one entry.
  ASSERT_TRUE(store_->write(service_, user_, "second-key"));
  EXPECT_EQ(store_->read(service_, user_).value(), "second-key");

  // Another user of the same service is a separate entry.
  EXPECT_EQ(store_->read(service_, "someone-else").value(), std::nullopt);

  auto removed = store_->remove(service_, user_);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(*removed);
  EXPECT_EQ(store_->read(service_, user_).value(), std::nullopt);

  // Deleting a missing entry is not a failure; it reports that nothing was there.
  auto again = store_->remove(service_, user_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(*again);
}

TEST_F(SecretServiceStoreTest, NonAsciiSecretSurvivesUnchanged) {
  const std::string key = "tnx-ключ-鍵-🔑-é\tend";
  ASSERT_TRUE(store_->write(service_, user_, key));
  EXPECT_EQ(store_->read(service_, user_).value(), key);
}

namespace {

// Runs every operation on the system store; exits 0 when each failed as an
// unavailable keychain with a reason and without the secret, and prints the
// reason.
[[noreturn]] void exit_unless_every_operation_is_unavailable() {
  auto store = system_credential_store();
  auto read = store->read("Tarnix Desktop test", "api-key");
  auto write = store->write("Tarnix Desktop test", "api-key", "secret-value");
  auto remove = store->remove("Tarnix Desktop test", "api-key");
  bool ok = true;
  for (const tarnix::Error* e : {read ? nullptr : &read.error(), write ? nullptr : &write.error(),
                                 remove ? nullptr : &remove.error()}) {
    if (e == nullptr || !e->message.starts_with(kUnavailable) ||
        e->message.size() == kUnavailable.size() ||
        e->message.find("secret-value") != std::string::npos) {
      ok = false;
    }
  }
  if (!read) fprintf(stderr, "%s\n", read.error().message.c_str());
  ::exit(ok ? 0 : 1);
}

}  // namespace

TEST(SecretServiceStoreUnavailable, EveryOperationFailsNamingTheKeychain) {
  // The bus connection is cached per process, so this runs in a fresh child
  // whose session bus address leads nowhere.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnix-test-bus", 1);
        exit_unless_every_operation_is_unavailable();
      },
      ::testing::ExitedWithCode(0), "The system keychain is not available: .+");
}

TEST(SecretServiceStoreUnavailable, LibraryThatCannotLoadMakesTheKeychainUnavailable) {
  // The library is loaded once per process, so this too runs in a fresh child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tarnix::platform::redirect_library_for_testing("libsecret-1.so.0",
                                                       "libtarnix-test-missing.so.0");
        exit_unless_every_operation_is_unavailable();
      },
      ::testing::ExitedWithCode(0),
      "The system keychain is not available: libtarnix-test-missing.so.0: cannot open shared "
      "object file");
}
