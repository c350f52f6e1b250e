/*
 * Reads public keys and signatures from their text forms and checks a downloaded file against them
 * with libsodium. The two parsers split the text into lines, decode the Base64 and copy fixed byte
 * ranges into the structs; they check form only and prove nothing about who signed. verify_file
 * does the proof in two steps: the signature over the file or its hash, then the global signature
 * that binds the trusted comment to it. Until it succeeds, the trusted comment is just text.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace tarnix::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kReadPiece = size_t{1} << 20;

// The text's lines, each without its line feed (and a carriage return
// before it). A final line feed ends the last line rather than starting one.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool init_sodium() {
  // sodium_init returns 1 when it has already run, so only a negative value is a failure and
  // repeated calls are fine.
  return sodium_init() >= 0;
}

Error unreadable_signature() {
  return Error::from_text("The update's signature cannot be read.");
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Room for every full group of four characters plus one more group: 56 characters reserve 45
  // bytes. The string is cut to the decoded length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success, so the end is compared with the end of the text to refuse trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto invalid = [] { return fail("The updater's public key is not valid."); };
  auto lines = text_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return invalid();
  auto bytes = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which sets the offsets
  // 2 and 10 below.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") return invalid();
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = text_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(unreadable_signature());
  }
  auto bytes = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature stands alone with 64.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) {
    return fail(unreadable_signature());
  }
  Signature sig;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("The update's signature uses an unknown algorithm.");
  }
  std::copy_n(bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, sig.signature.begin());
  // Kept byte for byte without its prefix and line ending, since these exact bytes are covered by
  // the global signature.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file) {
  if (!init_sodium()) return fail("The signature check could not start.");
  if (signature.key_id != key.key_id) return fail("The update was signed with another key.");

  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("The downloaded update could not be read.");
  std::vector<unsigned char> message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the largest output, 64 bytes, give plain BLAKE2b-512; another length would give a
    // different hash and fail the check.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> piece(kReadPiece);
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      // The last read usually comes up short and ends the loop, so gcount() decides how much of
      // the buffer is hashed. A read of nothing adds nothing.
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Reaching the end of the file sets the eof and fail bits but not bad, so this catches real read
  // errors only.
  if (in.bad()) return fail("The downloaded update could not be read.");

  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail("The update's signature does not match the download.");
  }
  // The signed message is the 64 signature bytes followed by the comment: a comment of 10 bytes
  // makes 74. This stops a comment from being moved to another signature.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("The update's trusted comment is not signed by the update key.");
  }
  return {};
}

}  // namespace tarnix::update
