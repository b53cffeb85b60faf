// Domain to ASCII through ICU's UTS #46 processing.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "url/code_points.h"
#include "url/host.h"

namespace url::detail {
namespace {

struct UidnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The URL Standard's options (https://url.spec.whatwg.org/#concept-domain-to-ascii, beStrict
// false): CheckBidi and CheckJoiners on, nontransitional processing, no STD3 rules and no DNS
// length check. ICU's UTS #46 object is immutable once opened and safe to share.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaClose> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, UidnaClose>(U_SUCCESS(status) ? opened : nullptr);
  }();
  return idna.get();
}

// Errors the Standard tells UTS #46 not to report: CheckHyphens and VerifyDnsLength are off.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string output(domain.size() * 2 + 16, '\0');
  while (true) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<std::int32_t>(domain.size()), output.data(),
        static_cast<std::int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
}

std::optional<std::string> non_ascii_domain_to_ascii(std::string_view domain) {
  auto result = is_valid_utf8(domain) ? uts46_to_ascii(domain)
                                      : uts46_to_ascii(utf8_with_replacement(domain));
  if (!result || result->empty()) return std::nullopt;
  for (char c : *result)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  return result;
}

// Pages link the same few international hosts again and again, and UTS #46 processing costs
// more than all the rest of a parse: each thread keeps the latest results, one slot per hash
// value. Long domains are not kept, so the memory stays small.
class RecentDomains {
 public:
  template <typename Convert>
  std::optional<std::string> to_ascii(std::string_view domain, Convert convert) {
    if (domain.size() > kLongestKept) return convert(domain);
    Slot& slot = slots_[std::hash<std::string_view>{}(domain) % slots_.size()];
    if (!slot.filled || slot.domain != domain) {
      slot.ascii = convert(domain);
      slot.domain = domain;
      slot.filled = true;
    }
    return slot.ascii;
  }

 private:
  static constexpr std::size_t kLongestKept = 256;
  struct Slot {
    bool filled = false;
    std::string domain;
    std::optional<std::string> ascii;
  };
  std::array<Slot, 32> slots_;
};

std::optional<std::string> recent_non_ascii_domain_to_ascii(std::string_view domain) {
  thread_local RecentDomains recent;
  return recent.to_ascii(domain, non_ascii_domain_to_ascii);
}

// Two lookups per byte of a domain: its lower-case form, and whether it is a forbidden domain
// code point or not ASCII.
constexpr std::uint8_t kForbidden = 1;
constexpr std::uint8_t kNonAscii = 2;
constexpr std::array<std::uint8_t, 256> kDomainFlags = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x80; ++c)
    if (is_forbidden_domain_code_point(static_cast<char>(c))) table[c] = kForbidden;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kNonAscii;
  return table;
}();
constexpr std::array<char, 256> kAsciiLower = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x100; ++c) table[c] = ascii_lower(static_cast<char>(c));
  return table;
}();

// `domain` is lower case already.
bool has_punycode_label(std::string_view domain) {
  constexpr std::string_view kPrefix = "xn--";
  return domain.starts_with(kPrefix) || domain.find(".xn--") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (domain.empty()) return std::nullopt;
  // An ASCII domain only needs lower-casing, unless one of its labels is Punycode ("xn--"):
  // https://url.spec.whatwg.org/#concept-domain-to-ascii runs UTS #46 on such a domain, which
  // refuses a label that does not decode, as a browser engine does.
  // A forbidden code point only counts once the domain is known to be ASCII: UTS #46 mapping
  // can turn "<" with a combining mark into a letter.
  std::string result(domain.size(), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(domain.data());
  char* out = result.data();
  std::uint8_t flags = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    flags |= kDomainFlags[in[i]];
    out[i] = kAsciiLower[in[i]];
  }
  if (flags & kNonAscii) return recent_non_ascii_domain_to_ascii(domain);
  if (flags & kForbidden) return std::nullopt;
  if (has_punycode_label(result)) return recent_non_ascii_domain_to_ascii(result);
  return result;
}

}  // namespace url::detail
