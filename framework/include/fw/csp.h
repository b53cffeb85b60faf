// Content-Security-Policy for pages the application serves itself: the configured policy,
// plus a fresh nonce for every nonce placeholder in the page and the hashes of the
// application's scripts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Tokens a page writes as the value of a `nonce` attribute; serving replaces each occurrence
// with its own nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__FW_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__FW_STYLE_NONCE__";

enum class HashKind { Script, Style };

// A hash source as it appears in a policy: "'sha256-<base64>'".
struct ScriptHash {
  HashKind kind = HashKind::Script;
  std::string_view source;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const CspDirective&) const = default;
};
using CspPolicy = std::vector<CspDirective>;

// Directives are separated by ";", a directive's name and sources by white space.
CspPolicy parse_csp(std::string_view text);
// Name, space, sources separated by spaces; directives separated by "; ".
std::string write_csp(const CspPolicy& policy);

// 64 bits from the operating system's random source; none when it cannot deliver.
std::optional<std::uint64_t> random_nonce();
using NonceSource = std::function<std::optional<std::uint64_t>()>;

struct PolicedPage {
  std::string body;    // the page with every placeholder replaced by its nonce
  std::string policy;  // the Content-Security-Policy header value
};

// Replaces the placeholders in `body` with fresh nonces and adds them, with the hashes of
// their kind, to script-src and style-src. Fails only when no nonce could be made.
std::expected<PolicedPage, std::string> apply_csp(std::string body, const CspPolicy& configured,
                                                  std::span<const ScriptHash> hashes,
                                                  const NonceSource& next_nonce = random_nonce);

}  // namespace fw
