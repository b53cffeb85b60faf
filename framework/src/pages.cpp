/*
 * Finds pages in tables embedded in the program, unpacks them and prepares them for serving.
 * serve_page turns a request path into a key, tries fallback names, and for HTML repairs the
 * encoding and applies the content security policy if there is one. The embedded table looks keys
 * up by a perfect hash, whose slot is only a proposal until the stored key has been compared.
 * Files and per-page script hashes have an index each.
 */
#include "fw/pages.h"

#include <brotli/decode.h>
#include <glib.h>

#include <array>

#include "text/fnv1a.h"

namespace fw {

// The slots must have been filled with this same function and seed, or lookups miss.
std::uint64_t perfect_hash(std::uint64_t seed, std::string_view key) {
  return text::fnv1a(key, text::kFnv1aBasis ^ seed);
}

std::optional<std::size_t> PerfectIndex::candidate(std::string_view key) const {
  // Also keeps the modulo below from dividing by zero.
  if (slots.empty()) return std::nullopt;
  const std::int16_t entry = slots[perfect_hash(seed, key) % slots.size()];
  // A negative entry marks an empty slot. With 8 slots, a hash of 21 reads slot 5, and a 3 stored
  // there proposes entry 3.
  if (entry < 0) return std::nullopt;
  return static_cast<std::size_t>(entry);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stored,
                                             std::size_t plain_size) {
  std::string plain(plain_size, '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t decoded = plain.size();
  const auto result = BrotliDecoderDecompress(stored.size(), stored.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(plain.data()));
  // A stream that unpacks to 90 bytes where plain_size says 100 is refused, as it would leave
  // zeros at the end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain_size) return std::nullopt;
  return plain;
}

const EmbeddedFile* EmbeddedAssetTable::find_file(std::string_view key) const {
  // The slot only proposes an entry; the full key comparison makes every other key a miss.
  const auto index = data_.file_index.candidate(key);
  if (!index || *index >= data_.files.size()) return nullptr;
  const EmbeddedFile& file = data_.files[*index];
  return file.key == key ? &file : nullptr;
}

std::optional<std::string> EmbeddedAssetTable::get_page(std::string_view key) const {
  const EmbeddedFile* file = find_file(key);
  if (!file) return std::nullopt;
  return brotli_decompress(file->stored, file->plain_size);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
EmbeddedAssetTable::list_pages() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> pages;
  // Nothing is unpacked or copied: the views show the compressed bytes and last only as long as
  // the table's data.
  for (const auto& file : data_.files) pages.emplace_back(file.key, file.stored);
  return pages;
}

std::vector<ScriptHash> EmbeddedAssetTable::page_hashes(std::string_view key) const {
  std::vector<ScriptHash> hashes;
  const auto index = data_.page_hash_index.candidate(key);
  if (index && *index < data_.page_hashes.size() && data_.page_hashes[*index].key == key) {
    const auto& own = data_.page_hashes[*index].hashes;
    hashes.assign(own.begin(), own.end());
  }
  // The shared hashes follow for every key, even one without hashes of its own.
  hashes.insert(hashes.end(), data_.script_hashes.begin(), data_.script_hashes.end());
  return hashes;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string content_type_for(std::string_view key) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive, so a key ending in ".HTML" gets the fallback type.
  for (const auto& [suffix, type] : types) {
    if (ends_with(key, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string valid_utf8(const std::string& text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

}  // namespace

std::string page_key_for_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string key = "/";
  for (std::size_t i = 0; i < path.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, the letter A, while "100%" stays as written. Decoded
    // characters are not scanned again, so "%2541" gives "%41".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      key += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      key += path[i];
    }
  }
  return key;
}

std::expected<ServedPage, std::string> serve_page(const AssetTable& table, std::string_view path,
                                                  const std::optional<CspPolicy>& policy,
                                                  const NonceSource& next_nonce) {
  const std::string key = page_key_for_path(path);
  std::optional<std::string> body;
  std::string found;
  // For "/docs" this tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html". An
  // unknown path thus gets the root page, and the error below arises only when the table lacks
  // that too.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    body = table.get_page(candidate);
    if (body) {
      found = std::move(candidate);
      break;
    }
  }
  if (!body) return std::unexpected("no page for " + key);

  // The type follows the page found, not the path asked for: "/docs" served from "/docs.html" is
  // text/html.
  ServedPage page{found, std::move(*body), content_type_for(found), std::nullopt};
  if (!ends_with(found, ".html")) return page;
  page.body = valid_utf8(page.body);
  if (!policy) return page;
  // Looked up by the page found, since a fallback page needs its own script hashes.
  const auto hashes = table.page_hashes(found);
  auto policed = apply_csp(std::move(page.body), *policy, hashes, next_nonce);
  if (!policed) return std::unexpected(policed.error());
  page.body = std::move(policed->body);
  page.policy = std::move(policed->policy);
  return page;
}

}  // namespace fw
