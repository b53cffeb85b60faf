#include "agenda/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace agenda {
namespace {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;  // bytes taken from the text
};

// What the lead byte of a multi-byte UTF-8 sequence says about the sequence.
struct SequenceStart {
  std::size_t length;
  char32_t bits;     // the code point bits the lead byte carries
  char32_t minimum;  // smaller code points in this length are overlong
};

std::optional<SequenceStart> sequence_start(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return SequenceStart{2, lead & 0x1Fu, 0x80};
  if (lead >= 0xE0 && lead <= 0xEF) return SequenceStart{3, lead & 0x0Fu, 0x800};
  if (lead >= 0xF0 && lead <= 0xF4) return SequenceStart{4, lead & 0x07u, 0x10000};
  return std::nullopt;
}

// Decodes one character at the start of `text` (not empty). Ill-formed input gives the lone
// byte as a character of length 1, so the walk always advances.
DecodedChar decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  const auto start = sequence_start(lead);
  if (!start || text.size() < start->length) return {lead, 1};
  char32_t code_point = start->bits;
  for (std::size_t i = 1; i < start->length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {lead, 1};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < start->minimum || code_point > 0x10FFFF || surrogate) return {lead, 1};
  return {code_point, start->length};
}

}  // namespace

bool is_white_space(char32_t c) {
  constexpr std::array<char32_t, 25> white_space{
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t w : white_space) {
    if (w == c) return true;
  }
  return false;
}

std::size_t leading_white_space_length(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size()) {
    const DecodedChar c = decode_utf8(text.substr(length));
    if (!is_white_space(c.code_point)) break;
    length += c.length;
  }
  return length;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_utf8(text).length);
    ++count;
  }
  return count;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (count_chars(text) <= limit) return std::string(text);
  const std::size_t keep = limit == 0 ? 0 : limit - 1;
  // Byte ends of the kept characters, so trailing white space can be dropped one character
  // at a time from the back.
  std::vector<std::size_t> char_ends;
  std::vector<bool> char_is_space;
  std::size_t offset = 0;
  while (char_ends.size() < keep) {
    const DecodedChar c = decode_utf8(text.substr(offset));
    offset += c.length;
    char_ends.push_back(offset);
    char_is_space.push_back(is_white_space(c.code_point));
  }
  while (!char_ends.empty() && char_is_space.back()) {
    char_ends.pop_back();
    char_is_space.pop_back();
  }
  std::string shortened(text.substr(0, char_ends.empty() ? 0 : char_ends.back()));
  shortened += "\u2026";
  return shortened;
}

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The fewest significant digits that read back as the same double, then laid out without an
  // exponent: 2^64 is "18446744073709552000", not its exact expansion.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  const int whole_digits = exponent + 1;
  if (whole_digits <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-whole_digits), '0') + digits;
  if (static_cast<std::size_t>(whole_digits) >= digits.size()) {
    return sign + digits + std::string(static_cast<std::size_t>(whole_digits) - digits.size(), '0');
  }
  return sign + digits.substr(0, static_cast<std::size_t>(whole_digits)) + "." +
         digits.substr(static_cast<std::size_t>(whole_digits));
}

}  // namespace agenda
