#pragma once
// Ed25519 signatures in the two-line key and four-line signature text
// formats that release signing uses. A key text is an untrusted comment line
// and a line of Base64 holding "Ed", an 8-byte key id and the 32-byte public
// key. A signature text is an untrusted comment line, a line of Base64
// holding the algorithm ("Ed": the file itself is signed; "ED": its
// BLAKE2b-512 hash is), the key id and the 64-byte signature, then a
// "trusted comment: " line and a Base64 line with the global signature over
// the signature bytes followed by the trusted comment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarnix::update {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is the BLAKE2b-512 hash of the file
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Standard Base64 with padding, nothing else allowed; nothing when the text
// is not that.
std::optional<std::string> decode_base64(std::string_view text);

// The key text (not its Base64 form).
Result<PublicKey> parse_public_key(std::string_view text);

// The signature text.
Result<Signature> parse_signature(std::string_view text);

// Checks `signature` over the bytes of `file` and the global signature over
// its trusted comment, both against `key`; a key id other than the key's is
// refused before any check.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file);

}  // namespace tarnix::update
