#include <array>
#include <charconv>

#include "url/code_points.h"
#include "url/host.h"

namespace url::detail {
namespace {

struct Ipv4Number {
  // Values beyond 2^32 are kept saturated at kTooLarge: every check on them is "greater than".
  std::uint64_t value = 0;
};

constexpr std::uint64_t kTooLarge = std::uint64_t(1) << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0};
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kTooLarge) value = kTooLarge;
  }
  return Ipv4Number{value};
}

// The parts of https://infra.spec.whatwg.org/#strictly-split on ".", at most five of them
// (more can never make an address); none when there are more.
struct Parts {
  std::array<std::string_view, 5> items;
  std::size_t size = 0;
};

std::optional<Parts> split_on_dots(std::string_view input) {
  Parts parts;
  std::size_t start = 0;
  while (true) {
    if (parts.size == parts.items.size()) return std::nullopt;
    const std::size_t dot = input.find('.', start);
    parts.items[parts.size++] =
        input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
  // Only the last label (ignoring one trailing empty label) decides.
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  // A number's last code point is a digit, a hex digit or the "x" of a bare "0x": most domains
  // end in something else.
  const char final = input.back();
  if (!is_ascii_hex_digit(final) && final != 'x' && final != 'X') return false;
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // "a..": the URL Standard's list had more than one item, so the empty last part stays. And
  // every IPv4 number starts with a decimal digit ("0x" and octal ones with "0").
  if (last.empty() || !is_ascii_digit(last.front())) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (!parts) return std::nullopt;
  if (parts->items[parts->size - 1].empty() && parts->size > 1) --parts->size;
  if (parts->size > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts->size; ++i) {
    const auto number = parse_ipv4_number(parts->items[i]);
    if (!number) return std::nullopt;
    numbers[i] = number->value;
  }
  const std::size_t count = parts->size;
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t counter = 0; counter + 1 < count; ++counter)
    ipv4 += numbers[counter] << (8 * (3 - counter));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  output.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[4];
    const auto result = std::to_chars(digits, digits + 4, (address >> shift) & 0xFF);
    output.append(digits, result.ptr);
    if (shift != 0) output += '.';
  }
  return output;
}

}  // namespace url::detail
