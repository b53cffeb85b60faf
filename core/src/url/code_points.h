// ASCII classes and UTF-8 helpers of https://infra.spec.whatwg.org/ as the URL parser uses them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; }
constexpr bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_ascii_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The first position from `i` on whose byte's entry in `classes` shares a bit with `mask`, or
// the input's size. Eight bytes are looked up at a time with one branch for all of them: the
// runs the parser looks for are mostly long.
inline std::size_t find_class(const std::array<std::uint8_t, 256>& classes, std::uint8_t mask,
                              std::string_view input, std::size_t i) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  for (; i + 8 <= input.size(); i += 8) {
    const std::uint8_t any = classes[bytes[i]] | classes[bytes[i + 1]] | classes[bytes[i + 2]] |
                             classes[bytes[i + 3]] | classes[bytes[i + 4]] |
                             classes[bytes[i + 5]] | classes[bytes[i + 6]] | classes[bytes[i + 7]];
    if (any & mask) break;
  }
  while (i < input.size() && !(classes[bytes[i]] & mask)) ++i;
  return i;
}

// True when every byte is below 0x80.
bool is_ascii(std::string_view input);

// True when `input` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view input);

// UTF-8 decode with replacement (https://encoding.spec.whatwg.org/#utf-8-decode-without-bom),
// re-encoded as UTF-8: every maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_with_replacement(std::string_view input);

}  // namespace url::detail
