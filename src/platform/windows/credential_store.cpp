/*
 * Keeps secrets in the Windows credential store as generic credentials, one for a user and
 * service. Reading, writing and removing reach an entry through the same target name, and the
 * secret is held as UTF-16 little-endian bytes that write lays out and decode_secret checks and
 * turns back. A missing entry is an ordinary result for read and remove; other system errors go
 * through store_error.
 */
#include "platform/credentials.hpp"

#include <windows.h>

#include <wincred.h>

#include <string>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

constexpr std::string_view kUnavailable = "The system keychain is not available: ";

// The generic credential's target name: the user, a full stop, the service.
std::wstring target_name(std::string_view service, std::string_view user) {
  // User "u1" and service "mail" give "u1.mail". Changing this form would put entries already
  // stored out of reach.
  return win::wide(std::string(user) + "." + std::string(service));
}

// Errors that say the store itself cannot be used, rather than this entry.
bool store_unavailable(DWORD code) {
  return code == ERROR_NO_SUCH_LOGON_SESSION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION;
}

Error store_error(DWORD code) {
  if (store_unavailable(code))
    return Error::from_text(std::string(kUnavailable) + win::error_text(code));
  return win::error(code);
}

// The secret as UTF-16 little-endian without a terminator, decoded; nothing
// when it is not whole, valid UTF-16.
std::optional<std::string> decode_secret(const BYTE* blob, DWORD size) {
  if (size % 2 != 0) return std::nullopt;
  std::wstring text(size / 2, L'\0');
  for (DWORD i = 0; i < size / 2; ++i) {
    // Low byte first: 0xAC 0x20 gives 0x20AC. Building each unit from bytes makes the blob's
    // alignment irrelevant.
    text[i] = static_cast<wchar_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // 0xD83D followed by 0xDE00 is a pair and both are passed over; 0xD83D before 0x0041, or at
    // the end, refuses the whole secret.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return win::narrow(text);
}

class WindowsCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view user) override {
    const std::wstring target = target_name(service, user);
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return fail(store_error(code));
    }
    // The blob lies in the system's buffer, so it is decoded before that buffer is wiped and
    // freed. One that does not decode gives no value, as a missing entry does.
    auto secret = decode_secret(found->CredentialBlob, found->CredentialBlobSize);
    ::SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    ::CredFree(found);
    return secret;
  }

  Result<void> write(std::string_view service, std::string_view user,
                     std::string_view secret) override {
    std::wstring target = target_name(service, user);
    std::wstring user_name = win::wide(user);
    std::wstring text = win::wide(secret);
    std::string blob;
    // Reserving the full size up front keeps growth from leaving partial copies of the secret in
    // freed memory.
    blob.reserve(text.size() * 2);
    for (wchar_t c : text) {
      blob.push_back(static_cast<char>(c & 0xFF));
      blob.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user_name.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    const bool ok = ::CredWriteW(&credential, 0) != FALSE;
    // Read before the wiping calls, so the code is still CredWriteW's own; it matters only when
    // `ok` is false.
    const DWORD code = ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size());
    ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    if (!ok) return fail(store_error(code));
    return {};
  }

  Result<bool> remove(std::string_view service, std::string_view user) override {
    const std::wstring target = target_name(service, user);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NOT_FOUND) return false;
      return fail(store_error(code));
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  return std::make_shared<WindowsCredentialStore>();
}

}  // namespace tarnix::platform
