/*
 * Parses a semantic version by cutting the text from its tail: build metadata after the first
 * plus, then the pre-release after the first hyphen, which leaves three dotted numbers. Each piece
 * is checked as it is cut, and the first fault found is returned as the error.
 */
#include "context/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty pieces are kept: "1..3" gives "1", "" and "3", and an empty text gives one empty piece.
// The callers rely on this to reject doubled or trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

bool is_numeric(std::string_view part) { return !part.empty() && std::ranges::all_of(part, is_digit); }

// A numeric identifier: digits, no leading zero unless it is "0".
std::expected<std::uint64_t, std::string> numeric_identifier(std::string_view part) {
  if (!is_numeric(part) || (part.size() > 1 && part.front() == '0')) {
    return std::unexpected("invalid version number \"" + std::string(part) + "\"");
  }
  std::uint64_t value = 0;
  // The digits are already checked, so what can still fail is the range: 18446744073709551615 is
  // accepted and one more is an error.
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) {
    return std::unexpected("version number out of range \"" + std::string(part) + "\"");
  }
  return value;
}

bool valid_identifiers(std::string_view text, bool pre_release) {
  for (std::string_view part : split(text, '.')) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    // Leading zeros are refused only in all-digit pre-release parts: "rc.01" fails, "rc.0" and
    // "rc.0a" pass, and build metadata may hold "001".
    if (pre_release && is_numeric(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The plus has to be handled before the hyphen, since metadata may contain hyphens: "1.2.3+a-b"
  // has the metadata "a-b" and no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = text.substr(plus + 1);
    if (!valid_identifiers(version.build_metadata, false)) return std::unexpected("invalid build metadata");
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.2.3-rc-1" has the pre-release "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(version.pre_release, true)) return std::unexpected("invalid pre-release");
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::unexpected("a version has three numbers: \"" + std::string(text) + "\"");
  auto major = numeric_identifier(core[0]);
  auto minor = numeric_identifier(core[1]);
  auto patch = numeric_identifier(core[2]);
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace shell
