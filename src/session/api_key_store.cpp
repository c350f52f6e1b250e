/*
 * Reads, writes and deletes one credential entry through whichever store is selected when the call
 * is made. A mutex guards the selection alone and is released before the store does its work.
 */
#include "session/api_key_store.hpp"

#include <mutex>
#include <utility>

namespace tarnix::session {
namespace {

std::mutex selected_mutex;
std::shared_ptr<platform::CredentialStore> selected_store;

}  // namespace

std::shared_ptr<platform::CredentialStore> api_key_credential_store() {
  {
    // The shared_ptr is copied under the lock, so a caller's store stays alive even if another is
    // selected meanwhile.
    std::lock_guard lock(selected_mutex);
    if (selected_store) return selected_store;
  }
  // Reached with the mutex already released.
  return platform::system_credential_store();
}

void set_api_key_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  std::lock_guard lock(selected_mutex);
  selected_store = std::move(store);
}

std::optional<std::string> read_api_key() {
  auto key = api_key_credential_store()->read(kApiKeyService, kApiKeyUser);
  if (!key) return std::nullopt;
  return std::move(*key);
}

Result<void> store_api_key(std::string_view key) {
  return api_key_credential_store()->write(kApiKeyService, kApiKeyUser, key);
}

Result<void> delete_api_key() {
  // Whether there was a key to remove does not matter: none is left.
  static_cast<void>(TRY(api_key_credential_store()->remove(kApiKeyService, kApiKeyUser)));
  return {};
}

}  // namespace tarnix::session
