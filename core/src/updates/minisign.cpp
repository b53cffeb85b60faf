/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium. The
 * file is hashed first, in one go or piece by piece through FileHasher, and both routes end in
 * verify_prehash, which works on the digest alone. Signature text passes through strict base64
 * decoding and read_signature before anything is verified. Each failure comes back as a message,
 * and success means that both the file's signature and the one over the trusted comment matched.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

namespace updates::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The two tags differ only in the case of the second letter: "ED" signs a hash of the file, "Ed"
// the file itself.
constexpr std::array<std::uint8_t, 2> kPrehashed{'E', 'D'};
constexpr std::array<std::uint8_t, 2> kLegacy{'E', 'd'};
// minisign's own limit on a comment line, with room for the prefix.
constexpr std::size_t kMaxLineBytes = 2048;
// Four lines of 2048 bytes make 8192; the same bound serves for public keys.
constexpr std::size_t kMaxSignatureFileBytes = 4 * kMaxLineBytes;

std::unexpected<std::string> failure(std::string why) { return std::unexpected(std::move(why)); }

// Strict base64 (RFC 4648, with padding): every byte of `text` must be used.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_bytes) {
  // Refuses oversized text before allocating. The 2 allows for padding: 64 bytes take 88
  // characters, which this estimate counts as 66. A result may therefore exceed max_bytes
  // slightly, so callers that need an exact size compare it themselves.
  if (text.size() / 4 * 3 > max_bytes + 2) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character it cannot use and still reports
  // success, so comparing `end` is what refuses trailing text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Splits off the next line; a line ends at "\n", and a "\r" before it is dropped as minisign does.
std::optional<std::string_view> next_line(std::string_view& text) {
  // No text left gives none, whereas a blank line gives an empty view. A last line without "\n" is
  // returned whole.
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// `in` must hold at least N bytes; callers check the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::span<const std::uint8_t> in) {
  std::copy_n(in.begin(), N, out.begin());
}

bool sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The static keeps the first answer for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the id as one little-endian number in upper-case hex.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Little-endian, so the last byte is printed first: 01 02 03 04 05 06 07 08 becomes
  // "0807060504030201".
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0xF];
  }
  return text;
}

}  // namespace

// Accepts a bare key line, the text of a key file, or the base64 of such a file.
std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes) return failure("the public key is too long");
  std::string decoded_file;
  // A bare key line is 56 characters, 42 bytes in base64, so longer text without the comment
  // prefix is taken for an encoded file.
  if (!text.starts_with(kUntrustedPrefix) && text.size() > 60) {
    // The base64 of a whole public-key file.
    auto file = decode_base64(text, kMaxSignatureFileBytes);
    if (!file) return failure("the public key is not valid base64");
    decoded_file.assign(file->begin(), file->end());
    // `text` now views decoded_file, which is declared outside this block so that it outlives it.
    text = decoded_file;
  }
  std::string_view key_line = text;
  if (text.starts_with(kUntrustedPrefix)) {
    std::string_view rest = text;
    (void)next_line(rest);
    auto line = next_line(rest);
    if (!line) return failure("the public key file has no key line");
    key_line = *line;
  }
  auto bytes = decode_base64(key_line, 42);
  // 2 bytes of algorithm, 8 of key id and 32 of key.
  if (!bytes || bytes->size() != 42) return failure("the public key is not a minisign public key");
  // Keys carry the "Ed" tag even though verify_prehash accepts only signatures tagged "ED".
  if (!std::ranges::equal(std::span(*bytes).first(2), kLegacy)) {
    return failure("the public key is not an Ed25519 minisign key");
  }
  PublicKey key;
  copy_into(key.key_id, std::span(*bytes).subspan(2, 8));
  copy_into(key.key, std::span(*bytes).subspan(10, 32));
  return key;
}

std::expected<Signature, std::string> read_signature(std::string_view file_text) {
  if (file_text.size() > kMaxSignatureFileBytes) return failure("the signature is too long");
  std::string_view rest = file_text;
  // The order of these calls is the file's line order. Lines past the end come back as none and
  // are tested below.
  auto untrusted = next_line(rest);
  auto signature_line = next_line(rest);
  auto trusted = next_line(rest);
  auto global_line = next_line(rest);
  if (!untrusted || !untrusted->starts_with(kUntrustedPrefix)) {
    return failure("the signature does not start with an untrusted comment");
  }
  if (!signature_line || !trusted || !global_line) return failure("the signature is incomplete");
  if (!trusted->starts_with(kTrustedPrefix)) return failure("the signature has no trusted comment");
  // The fourth line's own line end is already consumed, so this allows one further blank line.
  if (!rest.empty() && rest != "\n" && rest != "\r\n") return failure("the signature has text after its last line");

  auto bytes = decode_base64(*signature_line, 74);
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!bytes || bytes->size() != 74) return failure("the signature line is not a minisign signature");
  auto global = decode_base64(*global_line, 64);
  if (!global || global->size() != 64) return failure("the global signature is not a minisign signature");

  Signature signature;
  copy_into(signature.algorithm, std::span(*bytes).first(2));
  copy_into(signature.key_id, std::span(*bytes).subspan(2, 8));
  copy_into(signature.signature, std::span(*bytes).subspan(10, 64));
  signature.trusted_comment = std::string(trusted->substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

// Starts an unkeyed 64-byte hash. A constructor has no way to return a failed sodium start;
// verify_prehash tests the same stored result and reports it.
FileHasher::FileHasher() {
  (void)sodium_ready();
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileHasher::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

Prehash FileHasher::finish() {
  Prehash digest{};
  static_assert(crypto_generichash_BYTES_MAX == 64, "BLAKE2b-512");
  // The length must equal the one given to init. Finalising ends the state, so no update may
  // follow.
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view file) {
  if (!sodium_ready()) return failure("the signature check could not start");
  FileHasher hasher;
  hasher.update(file);
  return verify_prehash(key, signature, hasher.finish());
}

std::expected<void, std::string> verify_prehash(const PublicKey& key, const Signature& signature, const Prehash& digest) {
  if (!sodium_ready()) return failure("the signature check could not start");
  if (signature.algorithm == kLegacy) return failure("the signature uses the legacy algorithm, which is not accepted");
  if (signature.algorithm != kPrehashed) return failure("the signature uses an unknown algorithm");
  // Comparing ids before the signature lets a wrong key be named in the message instead of
  // appearing as a damaged file.
  if (signature.key_id != key.key_id) {
    return failure("the signature was made with key " + key_id_text(signature.key_id) + ", not with the trusted key " +
                   key_id_text(key.key_id));
  }
  // The signed message is the 64-byte digest, not the file's bytes.
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return failure("the signature does not match the downloaded file");
  }

  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so a 20-byte comment makes an 84-byte message. This ties the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return failure("the signature's trusted comment does not match its global signature");
  }
  return {};
}

std::expected<void, std::string> verify_file(const PublicKey& key, std::string_view signature_base64, std::string_view file) {
  FileHasher hasher;
  hasher.update(file);
  return verify_file_hash(key, signature_base64, hasher.finish());
}

std::expected<void, std::string> verify_file_hash(const PublicKey& key, std::string_view signature_base64,
                                                  const Prehash& file_hash) {
  // This is the outer base64 around the whole signature file; read_signature decodes the two inner
  // base64 lines.
  auto text = decode_base64(signature_base64, kMaxSignatureFileBytes);
  if (!text) return failure("the signature is not valid base64");
  auto signature = read_signature(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!signature) return std::unexpected(signature.error());
  return verify_prehash(key, *signature, file_hash);
}

}  // namespace updates::minisign
