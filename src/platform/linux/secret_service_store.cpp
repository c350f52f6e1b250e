// The credential store on the Secret Service, through libsecret. Each entry
// is one item with the attributes `service` and `user`.

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/credentials.hpp"

namespace tarnix::platform {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "io.osprel.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Connects to the Secret Service with an open session; failing to do so
// means the store cannot be used at all.
Result<ServicePtr> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr || error) {
    if (service != nullptr) g_object_unref(service);
    return fail("The system keychain is not available: " + message_of(error.get()));
  }
  return ServicePtr(service);
}

// The attribute table points into the two strings, which must outlive it.
std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service,
                                                       const std::string& user) {
  std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return table;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service_name,
                                          std::string_view user_name) override {
    const ServicePtr service = TRY(connect());
    const std::string s(service_name), u(user_name);
    auto attrs = attributes(s, u);
    GError* raw = nullptr;
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_service_lookup_sync(service.get(), credential_schema(), attrs.get(), nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return fail(message_of(error.get()));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
      return fail("The stored secret is not valid UTF-8 text.");
    }
    return std::optional<std::string>(std::string(bytes, length));
  }

  Result<void> write(std::string_view service_name, std::string_view user_name,
                     std::string_view secret) override {
    const ServicePtr service = TRY(connect());
    const std::string s(service_name), u(user_name);
    const std::string label = u + "." + s;
    auto attrs = attributes(s, u);
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    gboolean stored = secret_service_store_sync(service.get(), credential_schema(), attrs.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored || error) return fail(message_of(error.get()));
    return {};
  }

  Result<bool> remove(std::string_view service_name, std::string_view user_name) override {
    const ServicePtr service = TRY(connect());
    const std::string s(service_name), u(user_name);
    auto attrs = attributes(s, u);
    GError* raw = nullptr;
    gboolean removed =
        secret_service_clear_sync(service.get(), credential_schema(), attrs.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return fail(message_of(error.get()));
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace tarnix::platform
