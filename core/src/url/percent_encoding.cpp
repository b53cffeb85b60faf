#include "url/percent_encoding.h"

#include <array>

#include "url/code_points.h"

namespace url::detail {
namespace {

// One table, one bit per set: the sets nest, so a byte's row says from which set on it is
// encoded. Built once at compile time from the Standard's lists.
constexpr std::uint8_t bit(EncodeSet set) { return std::uint8_t(1u << static_cast<int>(set)); }

constexpr std::uint8_t from(EncodeSet first) {
  std::uint8_t mask = 0;
  for (int s = static_cast<int>(first); s <= static_cast<int>(EncodeSet::form_urlencoded); ++s)
    mask |= std::uint8_t(1u << s);
  return mask;
}

constexpr std::array<std::uint8_t, 256> build_table() {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = from(EncodeSet::c0_control);
  for (int b = 0x7F; b < 0x100; ++b) table[b] = from(EncodeSet::c0_control);
  for (unsigned char c : std::string_view(" \"<>`")) table[c] |= from(EncodeSet::fragment);
  // The query set is the C0 control set plus space, ", #, <, >; it leaves out the fragment
  // set's backtick, so it is not a superset of the fragment set.
  table['`'] &= std::uint8_t(~from(EncodeSet::query));
  for (unsigned char c : std::string_view(" \"#<>")) table[c] |= from(EncodeSet::query);
  // The special-query set's apostrophe is not in the path set or its supersets; the
  // application/x-www-form-urlencoded set has it again.
  table['\''] |= bit(EncodeSet::special_query) | bit(EncodeSet::form_urlencoded);
  for (unsigned char c : std::string_view("?^`{}")) table[c] |= from(EncodeSet::path);
  for (unsigned char c : std::string_view("/:;=@[\\]|")) table[c] |= from(EncodeSet::userinfo);
  for (unsigned char c : std::string_view("$%&+,")) table[c] |= from(EncodeSet::component);
  for (unsigned char c : std::string_view("!()~")) table[c] |= from(EncodeSet::form_urlencoded);
  return table;
}

constexpr std::array<std::uint8_t, 256> kEncodeTable = build_table();

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return kEncodeTable[byte] & bit(set); }

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : input) {
    const auto byte = static_cast<unsigned char>(ch);
    if (space_as_plus && byte == ' ') {
      out += '+';
    } else if (in_encode_set(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += ch;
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
