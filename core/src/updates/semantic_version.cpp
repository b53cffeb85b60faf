/*
 * Parses, orders and writes semantic versions. Parsing cuts the text from the right, first build
 * metadata, then the pre-release, and what remains must be exactly three numbers. The comparison
 * relies on what parsing enforces: numeric identifiers without leading zeros and no empty
 * identifiers. A SemanticVersion filled in by hand has to keep the same rules to be ordered
 * correctly.
 */
#include "updates/semantic_version.h"

#include <algorithm>
#include <compare>
#include <charconv>
#include <vector>

namespace updates {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Gives at least one part: "" yields one empty part and "1..2" yields "1", "" and "2", which lets
// callers detect stray separators. The parts are views into `text` and must not outlive its
// storage.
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
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The part is known to be digits only, so this catches values above 64 bits:
  // 18446744073709551615 is accepted, 18446744073709551616 is not.
  if (error != std::errc() || end != part.data() + part.size()) {
    return std::unexpected("version number out of range \"" + std::string(part) + "\"");
  }
  return value;
}

bool valid_identifiers(std::string_view text, bool pre_release) {
  for (std::string_view part : split(text, '.')) {
    // An empty part also covers a bare trailing sign: "1.0.0-" leaves "" as the pre-release, which
    // splits into one empty part.
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    // "rc.01" is refused as a pre-release but "01" is fine in build metadata, which is never
    // ordered.
    if (pre_release && is_numeric(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The plus is cut off before the dash is looked for, because build metadata may contain dashes:
  // in "1.0.0+a-b" the dash would otherwise start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = text.substr(plus + 1);
    if (!valid_identifiers(version.build_metadata, false)) return std::unexpected("invalid build metadata");
    text = text.substr(0, plus);
  }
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

namespace {

// https://semver.org/spec/v2.0.0.html#spec-item-11: identifiers of digits only compare as
// numbers and below any identifier with other characters, which compare as ASCII text; a
// shorter list that agrees with the start of a longer one comes first.
std::strong_ordering compare_pre_release(std::string_view left, std::string_view right) {
  // false orders before true, so "rc" against "" compares false with true and gives less; two
  // empty parts are equal.
  if (left.empty() || right.empty()) {
    // A version without a pre-release part ranks above the same version with one.
    return left.empty() <=> right.empty();
  }
  const auto lefts = split(left, '.');
  const auto rights = split(right, '.');
  for (std::size_t i = 0; i < lefts.size() && i < rights.size(); ++i) {
    const std::string_view a = lefts[i];
    const std::string_view b = rights[i];
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
      // Compared as numbers without converting: no leading zeros, so the longer is larger.
      if (auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
      // At equal length, text order is numeric order: "12" comes before "19" here, while "9"
      // against "10" was already settled by length.
      if (auto by_digits = a.compare(b) <=> 0; by_digits != 0) return by_digits;
      continue;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto by_text = a.compare(b) <=> 0; by_text != 0) return by_text;
  }
  // All shared identifiers are equal here, so "alpha" against "alpha.1" compares 1 with 2 and
  // gives less.
  return lefts.size() <=> rights.size();
}

}  // namespace

// An equal result doesn't imply operator==: 1.0.0+a and 1.0.0+b have equal precedence but differ
// as values.
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  return compare_pre_release(left.pre_release, right.pre_release);
}

// For a parsed version this gives back the exact input text, since leading zeros and empty parts
// were refused.
std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build_metadata.empty()) text += "+" + version.build_metadata;
  return text;
}

}  // namespace updates
