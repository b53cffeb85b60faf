#include "url/code_points.h"

#include "text/utf8.h"

#include <cstdint>

namespace url::detail {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed;
// on failure `consumed` is the length of the maximal ill-formed subsequence (at least 1), as
// https://encoding.spec.whatwg.org/#utf-8-decoder replaces it.
std::size_t utf8_sequence(std::string_view s, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
    consumed = i + 1;
  }
  return needed + 1;
}

}  // namespace

bool is_ascii(std::string_view input) {
  for (char c : input)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_valid_utf8(std::string_view input) { return text::is_valid_utf8(input); }

std::string utf8_with_replacement(std::string_view input) {
  std::string output;
  output.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t consumed = 0;
    const std::size_t length = utf8_sequence(input.substr(i), consumed);
    if (length == 0) {
      output += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      output.append(input.substr(i, length));
      i += length;
    }
  }
  return output;
}

}  // namespace url::detail
