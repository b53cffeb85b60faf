// Host parsing and serialisation (https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-host-parser. The result is the host already serialised
// (https://url.spec.whatwg.org/#concept-host-serializer): a domain, a dotted IPv4 address,
// "[...]" for IPv6, an opaque host or "" (the empty host).
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input);

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address);

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const Ipv6Address& address);

// https://url.spec.whatwg.org/#forbidden-host-code-point and #forbidden-domain-code-point
inline constexpr std::uint8_t kForbiddenHost = 1;
inline constexpr std::uint8_t kForbiddenDomain = 2;
inline constexpr std::array<std::uint8_t, 256> kForbiddenCodePoints = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    table[c] = kForbiddenHost | kForbiddenDomain;
  for (int c = 0; c <= 0x1F; ++c) table[c] |= kForbiddenDomain;
  table['%'] |= kForbiddenDomain;
  table[0x7F] |= kForbiddenDomain;
  return table;
}();

constexpr bool is_forbidden_host_code_point(char c) {
  return kForbiddenCodePoints[static_cast<unsigned char>(c)] & kForbiddenHost;
}
constexpr bool is_forbidden_domain_code_point(char c) {
  return kForbiddenCodePoints[static_cast<unsigned char>(c)] & kForbiddenDomain;
}

}  // namespace url::detail
