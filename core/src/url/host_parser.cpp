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

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // The domain is the percent-decoded input read as UTF-8 with replacement (domain_to_ascii
  // does the reading). Most hosts have no percent sign to decode.
  auto ascii_domain = input.find('%') == std::string_view::npos
                                ? domain_to_ascii(input)
                                : domain_to_ascii(percent_decode(input));
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii_domain;
}

}  // namespace url::detail
