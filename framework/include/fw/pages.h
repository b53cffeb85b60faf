// Pages compiled into the program: a constant table of brotli-compressed files, looked up by
// exact key through a perfect hash made at build time, and served under the application's own
// origin with a content-security policy for every HTML page.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/csp.h"

namespace fw {

// What the platform asks of a page table.
class AssetTable {
 public:
  virtual ~AssetTable() = default;
  virtual void setup() {}
  // The page's plain bytes, decompressed anew on every call; none when the key is absent.
  virtual std::optional<std::string> get_page(std::string_view key) const = 0;
  // Every key with its stored (compressed) bytes, in stored order.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
      const = 0;
  // The page's own hashes followed by the hashes that apply to every HTML page.
  virtual std::vector<ScriptHash> page_hashes(std::string_view key) const = 0;
};

// FNV-1a over the key, started from the seed the build chose; the build tool computes the same.
std::uint64_t perfect_hash(std::uint64_t seed, std::string_view key);

// A collision-free slot table: slot = perfect_hash(seed, key) % slots.size(); a slot holds an
// entry index or -1.
struct PerfectIndex {
  std::uint64_t seed = 0;
  std::span<const std::int16_t> slots;

  std::optional<std::size_t> candidate(std::string_view key) const;
};

struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> stored;  // brotli (RFC 7932)
  std::size_t plain_size = 0;
};

struct PageHashes {
  std::string_view key;
  std::span<const ScriptHash> hashes;
};

struct EmbeddedTableData {
  std::span<const EmbeddedFile> files;
  PerfectIndex file_index;
  std::span<const ScriptHash> script_hashes;
  std::span<const PageHashes> page_hashes;
  PerfectIndex page_hash_index;
};

class EmbeddedAssetTable final : public AssetTable {
 public:
  explicit EmbeddedAssetTable(EmbeddedTableData data) : data_(data) {}
  std::optional<std::string> get_page(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_pages()
      const override;
  std::vector<ScriptHash> page_hashes(std::string_view key) const override;

 private:
  const EmbeddedFile* find_file(std::string_view key) const;
  EmbeddedTableData data_;
};

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored,
                                             std::size_t plain_size);

// The table key a request path names: the path percent-decoded, with its leading "/".
std::string page_key_for_path(std::string_view path);

struct ServedPage {
  std::string key;  // the key that answered, after fallbacks
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy header, HTML pages only
};

// Answers one request path from the table: the key, then the key with ".html" and with
// "/index.html" appended, then "/index.html". HTML pages get `policy` (when there is one)
// with fresh nonces and the table's hashes; other files are sent as they are.
std::expected<ServedPage, std::string> serve_page(const AssetTable& table, std::string_view path,
                                                  const std::optional<CspPolicy>& policy,
                                                  const NonceSource& next_nonce = random_nonce);

}  // namespace fw
