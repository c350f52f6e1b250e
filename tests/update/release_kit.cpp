/*
 * Produces keys and signatures in minisign's text format with libsodium, and tar.gz archives with
 * libarchive. The same random key id goes into the public key text and into each signature, so a
 * reader can match the two before verifying anything. A key comes from make_release_key, which
 * also initializes libsodium, and is then handed to sign_release together with the bytes of an
 * archive.
 */
#include "update/release_kit.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fmt/format.h>

#include <stdexcept>

#include "support/temp_dir.hpp"

namespace tarnix::testing {
namespace {

// Passes the length explicitly, so zero bytes inside the array are kept.
std::string bytes_of(const auto& array) {
  return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

std::string hex_key_id(const std::array<uint8_t, 8>& id) {
  // The key id is written most significant byte last, as a little-endian number.
  std::string out;
  // Tests i before lowering it, because an unsigned index cannot go below zero. The id 01 02 .. 08
  // is printed as 0807060504030201.
  for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  // The length that libsodium gives includes the terminating zero: 42 bytes need 56 characters, so
  // 57 are reserved and one is dropped at the end.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string ReleaseKey::public_text() const {
  // The second line encodes 42 bytes: the two letters "Ed", 8 of key id and 32 of public key.
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", hex_key_id(key_id),
                     to_base64("Ed" + bytes_of(key_id) + bytes_of(public_key)));
}

std::string ReleaseKey::pubkey_setting() const {
  // Encodes the complete two-line text, so the key inside it is Base64 twice over.
  return to_base64(public_text());
}

ReleaseKey make_release_key() {
  // Returns 1 when the library is already initialized, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  ReleaseKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string sign_release(const ReleaseKey& key, std::string_view bytes, bool prehashed,
                         std::string_view trusted_comment) {
  std::string message(bytes);
  if (prehashed) {
    // The longest output, 64 bytes, gives BLAKE2b-512; the null key below makes it a plain hash.
    message.assign(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
  }
  std::array<uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.secret_key.data());
  // The second signature covers the first one and the trusted comment, so neither can be changed
  // without breaking it.
  std::string global_message = bytes_of(signature) + std::string(trusted_comment);
  std::array<uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key.secret_key.data());
  // The two letters tell a verifier which form was signed: "ED" for the hash, "Ed" for the bytes
  // themselves. With the key id and the signature that makes 74 bytes, or 100 Base64 characters.
  return fmt::format(
      "untrusted comment: signature from tarnix release key\n{}\ntrusted comment: {}\n{}\n",
      to_base64((prehashed ? "ED" : "Ed") + bytes_of(key.key_id) + bytes_of(signature)),
      trusted_comment, to_base64(bytes_of(global)));
}

std::string make_archive(const std::vector<ArchiveEntry>& entries) {
  TempDir dir;
  const auto path = dir.path() / "archive.tar.gz";
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("archive");
  for (const auto& item : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    archive_entry_set_perm(e, item.mode);
    switch (item.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(e, AE_IFREG);
        // The size belongs to the header, so it has to be set before the header is written; the
        // data that follows is limited to it.
        archive_entry_set_size(e, static_cast<la_int64_t>(item.content.size()));
        break;
      case ArchiveEntry::Type::folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.link.c_str());
        break;
      case ArchiveEntry::Type::hardlink:
        // In a tar archive a hard link is a regular entry that names an earlier path and carries
        // no data, hence the size of 0.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.link.c_str());
        archive_entry_set_size(e, 0);
        break;
      case ArchiveEntry::Type::fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case ArchiveEntry::Type::char_device:
        archive_entry_set_filetype(e, AE_IFCHR);
        // On Linux, device 1:3 is /dev/null.
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    archive_write_header(a, e);
    if (item.type == ArchiveEntry::Type::file)
      archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes the gzip stream; reading the file before
  // this would give a truncated archive.
  archive_write_close(a);
  archive_write_free(a);
  return dir.read("archive.tar.gz");
}

}  // namespace tarnix::testing
