// Semantic versions as https://semver.org/spec/v2.0.0.html writes them.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace updates {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // without the "-"
  std::string build_metadata;  // without the "+"
  bool operator==(const SemanticVersion&) const = default;
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence as the standard orders releases; build metadata does not count, so two versions
// that differ only there are equivalent.
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right);

// major.minor.patch with any pre-release and build parts.
std::string to_string(const SemanticVersion& version);

}  // namespace updates
