#pragma once
// The person's credential store: one secret per (service, user) pair.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the entry; nullopt when no such entry exists.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view user) = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void> write(std::string_view service, std::string_view user,
                             std::string_view secret) = 0;
  // Deletes the entry; gives false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;
};

// The store of the running system: on Linux the Secret Service, whose
// library is loaded on first use. When it cannot be reached (or its library
// cannot be loaded), every operation fails with
// "The system keychain is not available: {reason}". Secrets never appear in
// error texts.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace tarnix::platform
