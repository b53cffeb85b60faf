// Percent-encoding and percent-decoding (https://url.spec.whatwg.org/#percent-encoded-bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// The percent-encode sets of https://url.spec.whatwg.org/#percent-encoded-bytes. Every byte of
// 0x80 and above belongs to all of them, so a UTF-8 encoded code point outside ASCII is always
// encoded byte by byte.
enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

constexpr std::uint8_t encode_set_bit(EncodeSet set) {
  return static_cast<std::uint8_t>(1u << static_cast<int>(set));
}

// One row per byte, one bit per set (encode_set_bit): the bit is set when the set has the byte.
// Most sets extend the one before them, so a row is mostly "from this set on".
inline constexpr std::array<std::uint8_t, 256> kEncodeSets = [] {
  const auto from = [](EncodeSet first) {
    std::uint8_t mask = 0;
    for (int s = static_cast<int>(first); s <= static_cast<int>(EncodeSet::form_urlencoded); ++s)
      mask |= static_cast<std::uint8_t>(1u << s);
    return mask;
  };
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = from(EncodeSet::c0_control);
  for (int b = 0x7F; b < 0x100; ++b) table[b] = from(EncodeSet::c0_control);
  for (unsigned char c : std::string_view(" \"<>`")) table[c] |= from(EncodeSet::fragment);
  // The query set is the C0 control set plus space, ", #, <, >: no backtick, unlike the
  // fragment set.
  table['`'] &= static_cast<std::uint8_t>(~from(EncodeSet::query));
  for (unsigned char c : std::string_view(" \"#<>")) table[c] |= from(EncodeSet::query);
  // The special-query set's apostrophe is not in the path set or the sets built on it; the
  // application/x-www-form-urlencoded set has it again.
  table['\''] |=
      encode_set_bit(EncodeSet::special_query) | encode_set_bit(EncodeSet::form_urlencoded);
  for (unsigned char c : std::string_view("?^`{}")) table[c] |= from(EncodeSet::path);
  for (unsigned char c : std::string_view("/:;=@[\\]|")) table[c] |= from(EncodeSet::userinfo);
  for (unsigned char c : std::string_view("$%&+,")) table[c] |= from(EncodeSet::component);
  for (unsigned char c : std::string_view("!()~")) table[c] |= from(EncodeSet::form_urlencoded);
  return table;
}();

// Appends the three bytes "%XX" for `byte`.
inline void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escaped, 3);
}

// Appends the UTF-8 bytes of `input` to `out`, percent-encoding those in `set`
// (https://url.spec.whatwg.org/#string-percent-encode-after-encoding). With `space_as_plus`,
// a space becomes "+" as application/x-www-form-urlencoded wants.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);

// https://url.spec.whatwg.org/#percent-decode: bytes in, bytes out.
std::string percent_decode(std::string_view input);

}  // namespace url::detail
