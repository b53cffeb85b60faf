#include "url/percent_encoding.h"

#include <array>

#include "url/code_points.h"

namespace url::detail {
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
  // Space is in every set from the fragment set on, so with `space_as_plus` (the
  // application/x-www-form-urlencoded set) it always ends a run of kept bytes.
  const std::uint8_t mask = encode_set_bit(set);
  std::size_t i = 0;
  while (i < input.size()) {
    // The run of bytes that stay as they are goes in at once.
    const std::size_t run_start = i;
    i = find_class(kEncodeSets, mask, input, i);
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
