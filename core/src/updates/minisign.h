// Checking a minisign signature (https://jedisct1.github.io/minisign/) with libsodium.
//
// A signature file holds four lines: an untrusted comment, the base64 of the algorithm (2
// bytes), the key id (8) and the Ed25519 signature (64), a trusted comment, and the base64 of
// the global signature (64) over the signature and the trusted comment's text. Only the
// prehashed form "ED" (the signature covers the BLAKE2b-512 hash of the file) is accepted: the
// legacy form "Ed" is refused, as `minisign -V -H` refuses it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sodium.h>

namespace updates::minisign {

// The BLAKE2b-512 hash of a file, which a prehashed signature covers.
using Prehash = std::array<std::uint8_t, 64>;

// Hashes a file read piece by piece, so that a large download is checked from disk without
// holding it in memory.
class FileHasher {
 public:
  FileHasher();
  void update(std::string_view piece);
  Prehash finish();

 private:
  crypto_generichash_state state_;
};

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key given as its base64 key line, as the text of a whole public-key file, or as
// the base64 of such a file (the form a configuration stores).
std::expected<PublicKey, std::string> read_public_key(std::string_view text);

// The text of a whole signature file.
std::expected<Signature, std::string> read_signature(std::string_view file_text);

// Checks, in this order: the algorithm, the key id, the signature over the file, then the
// global signature over the signature and the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view file);
// The same check with the file given by its hash.
std::expected<void, std::string> verify_prehash(const PublicKey& key, const Signature& signature, const Prehash& file_hash);

// The whole check of a downloaded file against the base64 of its signature file.
std::expected<void, std::string> verify_file(const PublicKey& key, std::string_view signature_base64, std::string_view file);
std::expected<void, std::string> verify_file_hash(const PublicKey& key, std::string_view signature_base64,
                                                  const Prehash& file_hash);

}  // namespace updates::minisign
