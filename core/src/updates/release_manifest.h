// The update feed's release manifest ("latest.json"):
//   {"version": "0.4.0", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// `signature` holds the base64 of a whole minisign signature file.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "text/json_nesting.h"
#include "updates/semantic_version.h"

namespace updates {

inline constexpr std::string_view kLinuxPlatform = "linux-x86_64";

// What a manifest may hold: a feed larger than this is refused before it is parsed.
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::size_t kMaxManifestDepth = text::kMaxJsonNesting;
inline constexpr std::size_t kMaxPackageUrlBytes = 8u << 10;
inline constexpr std::size_t kMaxSignatureBytes = 8u << 10;

struct Release {
  std::string version;  // as the manifest writes it
  SemanticVersion parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The release the manifest offers for `platform`. The error says what is wrong with the feed.
std::expected<Release, std::string> read_release_manifest(std::string_view text, std::string_view platform = kLinuxPlatform);

}  // namespace updates
