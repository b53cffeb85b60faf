#include "url/code_points.h"
#include "url/host.h"
#include "url/percent_encoding.h"

namespace url::detail {
namespace {

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  std::string output;
  output.reserve(input.size());
  percent_encode_append(output, input, EncodeSet::c0_control);
  return output;
}

}  // namespace

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // The domain is the percent-decoded input read as UTF-8 with replacement.
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) domain = utf8_with_replacement(domain);
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii_domain;
}

}  // namespace url::detail
