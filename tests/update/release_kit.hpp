#pragma once
// What publishing a release does, for the updater's tests: a fresh Ed25519
// key pair in the key text format, signature texts in both forms, and tar
// archives (gzip) of chosen entries, unsafe ones included.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::testing {

std::string to_base64(std::string_view bytes);

struct ReleaseKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> secret_key{};

  // The two-line key text, and its Base64 form as the configuration holds it.
  std::string public_text() const;
  std::string pubkey_setting() const;
};

// A new key pair with a random key id.
ReleaseKey make_release_key();

// The four-line signature text of `bytes`: the plain form signs the bytes,
// the prehashed one their BLAKE2b-512 hash.
std::string sign_release(
    const ReleaseKey& key, std::string_view bytes, bool prehashed,
    std::string_view trusted_comment = "timestamp:1767225600\tfile:update.tar.gz");

struct ArchiveEntry {
  enum class Type { file, folder, symlink, hardlink, fifo, char_device };
  Type type = Type::file;
  std::string path;
  std::string content;  // a file's bytes
  unsigned mode = 0644;
  std::string link;  // a link's target
};

// A gzip-compressed tar archive of the entries, in order, written as given.
std::string make_archive(const std::vector<ArchiveEntry>& entries);

}  // namespace tarnix::testing
