#pragma once
// The API key issued at sign-in, kept in the system credential store as one
// entry that the desktop and the command-line program share. The key is
// opaque: it is never inspected, shortened, logged or put into an error text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/credentials.hpp"

namespace tarnix::session {

inline constexpr std::string_view kApiKeyService = "Tarnix Desktop";
inline constexpr std::string_view kApiKeyUser = "api-key";

// The stored key, or nothing. Every failure (store unavailable, no entry, a
// secret that is not text) counts as no key.
std::optional<std::string> read_api_key();

// Creates the entry or replaces its secret. Errors: "The system keychain is
// not available: {}" when the store cannot be used, else the store's text.
Result<void> store_api_key(std::string_view key);

// Deletes the entry; a missing entry counts as success.
Result<void> delete_api_key();

// The credential store the operations above use; the system's store unless
// another was selected.
std::shared_ptr<platform::CredentialStore> api_key_credential_store();

// Selects the process-wide store (tests select an in-memory one); nullptr
// goes back to the system's store.
void set_api_key_credential_store(std::shared_ptr<platform::CredentialStore> store);

}  // namespace tarnix::session
