// https://url.spec.whatwg.org/#concept-urlencoded-serializer
#include "url/code_points.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace url {

namespace {

// Names and values are scalar value strings: invalid UTF-8 is read with replacement.
void append_encoded(std::string& output, const std::string& text) {
  // Well-formed text is encoded straight from the input; a repaired copy is built only when
  // needed.
  if (detail::is_valid_utf8(text)) {
    detail::percent_encode_append(output, text, detail::EncodeSet::form_urlencoded, true);
  } else {
    // A stray byte 0xFF becomes U+FFFD first, so its three UTF-8 bytes are what gets encoded.
    detail::percent_encode_append(output, detail::utf8_with_replacement(text),
                                  detail::EncodeSet::form_urlencoded, true);
  }
}

}  // namespace

// The pairs a, 1 and b, "" give "a=1&b=": an empty value keeps its equals sign. No pairs give "".
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string output;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) output += '&';
    first = false;
    append_encoded(output, name);
    output += '=';
    append_encoded(output, value);
  }
  return output;
}

}  // namespace url
