#include "url/percent_encoding.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "url/code_points.h"

namespace url::detail {
namespace {

// The fragment, query and special-query percent-encode sets all lie within the C0 controls,
// space, '"', '#', '\'', '<', '>', '`' and the bytes from 0x7F on. Where SSE2 is there (every
// x86-64), a sixteen-byte block is tested for those in a few instructions: this is the start
// of the first block from `i` on that may hold a byte to encode.
std::size_t skip_plain_blocks(std::string_view input, std::size_t i) {
#if defined(__SSE2__)
  const auto equal = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  for (; i + 16 <= input.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + i));
    // A signed compare: the bytes from 0x80 on are "below 0x21" as well.
    __m128i found = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
    found = _mm_or_si128(found, _mm_or_si128(equal(v, '"'), equal(v, '#')));
    found = _mm_or_si128(found, _mm_or_si128(equal(v, '\''), equal(v, '<')));
    found = _mm_or_si128(found, _mm_or_si128(equal(v, '>'), equal(v, '`')));
    found = _mm_or_si128(found, equal(v, 0x7F));
    if (_mm_movemask_epi8(found) != 0) break;
  }
#endif
  return i;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
  // Space is in every set from the fragment set on, so with `space_as_plus` (the
  // application/x-www-form-urlencoded set) it always ends a run of kept bytes.
  const std::uint8_t mask = encode_set_bit(set);
  const bool plain_blocks =
      set == EncodeSet::fragment || set == EncodeSet::query || set == EncodeSet::special_query;
  std::size_t i = 0;
  while (i < input.size()) {
    // The run of bytes that stay as they are goes in at once.
    const std::size_t run_start = i;
    i = find_class(kEncodeSets, mask, input, plain_blocks ? skip_plain_blocks(input, i) : i);
    out.append(input.data() + run_start, i - run_start);
    if (i == input.size()) break;
    const auto byte = static_cast<unsigned char>(input[i++]);
    if (space_as_plus && byte == ' ') {
      out += '+';
    } else {
      append_percent_encoded(out, byte);
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      output += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      output += input[i];
    }
  }
  return output;
}

}  // namespace url::detail
