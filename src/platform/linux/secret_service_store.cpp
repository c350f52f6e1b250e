// The credential store on the Secret Service, through libsecret, loaded on
// first use. Each entry is one item with the attributes `service` and `user`.

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "platform/credentials.hpp"
#include "platform/shared_library.hpp"

namespace tarnix::platform {
namespace {

constexpr std::string_view kLibsecret = "libsecret-1.so.0";
constexpr std::string_view kUnavailable = "The system keychain is not available: ";

// The libsecret functions the store calls, and the few of GLib that go with
// them, found through libsecret, which needs GLib. The library is loaded on
// first use, not at the program's start: it brings in GLib, GIO, gcrypt and
// more, which a command that never touches the keychain does not need.
#define TARNIX_LIBSECRET_FUNCTIONS(X)                \
  X(service_get_sync, secret_service_get_sync)       \
  X(service_lookup_sync, secret_service_lookup_sync) \
  X(service_store_sync, secret_service_store_sync)   \
  X(service_clear_sync, secret_service_clear_sync)   \
  X(value_new, secret_value_new)                     \
  X(value_get, secret_value_get)                     \
  X(value_unref, secret_value_unref)                 \
  X(error_free, g_error_free)                        \
  X(object_unref, g_object_unref)                    \
  X(hash_table_new, g_hash_table_new)                \
  X(hash_table_insert, g_hash_table_insert)          \
  X(hash_table_unref, g_hash_table_unref)            \
  X(str_hash, g_str_hash)                            \
  X(str_equal, g_str_equal)                          \
  X(utf8_validate, g_utf8_validate)

struct Libsecret {
  SharedLibrary library;
  TARNIX_LIBSECRET_FUNCTIONS(TARNIX_LIBRARY_FUNCTION)

  Result<void> bind() {
    TARNIX_LIBSECRET_FUNCTIONS(TARNIX_BIND_LIBRARY_FUNCTION)
    return {};
  }
};

Result<const Libsecret*> load_libsecret() {
  auto table = std::make_unique<Libsecret>(
      Libsecret{.library = TRY(SharedLibrary::open(std::string(kLibsecret)))});
  TRY(table->bind());
  // Never unloaded: GLib keeps threads and types of its own for the life of
  // the process.
  return table.release();
}

// libsecret, loaded on the first call of the process, or why it cannot be.
const Result<const Libsecret*>& libsecret() {
  static const Result<const Libsecret*> loaded = load_libsecret();
  return loaded;
}

// The loaded library; only for use once connect() has succeeded.
const Libsecret& api() {
  return **libsecret();
}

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
  void operator()(GError* e) const { api().error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { api().object_unref(p); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { api().hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { api().value_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Connects to the Secret Service with an open session; failing to do so, or
// to load the library, means the store cannot be used at all.
Result<ServicePtr> connect() {
  const Result<const Libsecret*>& loaded = libsecret();
  if (!loaded) return fail(std::string(kUnavailable) + loaded.error().message);
  const Libsecret& lib = **loaded;
  GError* raw = nullptr;
  SecretService* service = lib.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr || error) {
    if (service != nullptr) lib.object_unref(service);
    return fail(std::string(kUnavailable) + message_of(error.get()));
  }
  return ServicePtr(service);
}

// The attribute table points into the two strings, which must outlive it.
std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service,
                                                       const std::string& user) {
  const Libsecret& lib = api();
  std::unique_ptr<GHashTable, HashTableUnref> table(
      lib.hash_table_new(lib.str_hash, lib.str_equal));
  lib.hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
  lib.hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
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
        api().service_lookup_sync(service.get(), credential_schema(), attrs.get(), nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return fail(message_of(error.get()));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = api().value_get(value.get(), &length);
    if (bytes == nullptr || !api().utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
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
        api().value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    gboolean stored = api().service_store_sync(service.get(), credential_schema(), attrs.get(),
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
        api().service_clear_sync(service.get(), credential_schema(), attrs.get(), nullptr, &raw);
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
