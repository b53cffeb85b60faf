/*
 * Turns the text between a host's brackets into eight 16-bit pieces and writes such pieces back in
 * bracketed, shortened lower-case hex. Parsing fills the pieces from left to right in one pass and
 * moves those after a "::" to the end as its last step. parse_host runs both in turn, so different
 * spellings of an address give the same host string.
 */
#include "url/code_points.h"
#include "url/host.h"

namespace url::detail {

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return pointer >= input.size(); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // The "::" claims one piece, left zero, so it stands for at least one zero piece.
    ++piece_index;
    compress = piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.' && !eof()) {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal number, so go back and read them again.
      pointer -= length;
      // The dotted form fills two pieces, so it must start at piece 6 or earlier.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(at(pointer))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(pointer))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers share a piece, high byte first: "1.2" gives 0x0102.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':' && !eof()) {
      ++pointer;
      // A single trailing ":" fails, while in "1::" the second colon is still there for the next
      // round.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // For "1::2", compress is 2 and piece_index 3, so one swap moves the 2 from piece 2 to piece 7
  // and leaves zeros between.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    // The strict comparison keeps the first of equally long runs.
    if (end - i > best_length) {
      compress = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string output = "[";
  bool ignore0 = false;
  for (int piece_index = 0; piece_index < 8; ++piece_index) {
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    if (compress == piece_index) {
      // After an earlier piece one ":" is already written, so a second completes the "::".
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written even for a zero piece: 0x0db8
      // gives "db8".
      if (digit != 0 || started || shift == 0) {
        output += kHex[digit];
        started = true;
      }
    }
    if (piece_index != 7) output += ':';
  }
  output += ']';
  return output;
}

}  // namespace url::detail
