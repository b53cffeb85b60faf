// Small text helpers for the tray: UTF-8 walking, Unicode White_Space, shortening labels by
// characters and writing doubles in their shortest form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agenda {

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The number of bytes of white space at the start of UTF-8 text.
std::size_t leading_white_space_length(std::string_view text);

// The number of characters (Unicode scalar values) in UTF-8 text. A byte that does not start a
// well-formed sequence counts as one character, so any bytes give a count.
std::size_t count_chars(std::string_view text);

// Shortens text to at most `limit` characters: unchanged when it fits, else the first
// limit - 1 characters without trailing white space, followed by "…".
std::string truncate_chars(std::string_view text, std::size_t limit);

// The fewest significant digits that read back as the same double, written without an
// exponent ("45", "0.25", "-0", "0.0000001", "18446744073709552000").
std::string shortest_decimal(double value);

}  // namespace agenda
