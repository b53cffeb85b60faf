#pragma once

#include <string_view>

namespace text {

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text. Bytes
// that are not UTF-8 are not white space, so trimming stops at them.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace text
