// Percent-encoding and percent-decoding (https://url.spec.whatwg.org/#percent-encoded-bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// The percent-encode sets of https://url.spec.whatwg.org/#percent-encoded-bytes, each one a
// superset of the one before it. Every byte of 0x80 and above belongs to all of them, so a
// UTF-8 encoded code point outside ASCII is always encoded byte by byte.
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

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends the UTF-8 bytes of `input` to `out`, percent-encoding those in `set`
// (https://url.spec.whatwg.org/#string-percent-encode-after-encoding). With `space_as_plus`,
// a space becomes "+" as application/x-www-form-urlencoded wants.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);

// https://url.spec.whatwg.org/#percent-decode: bytes in, bytes out.
std::string percent_decode(std::string_view input);

}  // namespace url::detail
