// A bound on JSON nesting that costs one pass over the bytes and builds no tree, so a hostile
// text of brackets is refused before a parser recurses into it.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// The nesting the service's and the Bridge's JSON reader accepts: it refuses a text whose
// arrays and objects reach a 128th level. Every JSON text we read from outside is held to the
// same bound, so a value the reader takes (an unknown key holding a deep value included) is
// never refused here.
inline constexpr std::size_t kMaxJsonNesting = 127;

// Whether the nesting of arrays and objects in `json` stays within `limit`. Brackets inside
// strings (escapes included) do not count; whether the text is JSON at all is the parser's
// concern.
bool json_nesting_within(std::string_view json, std::size_t limit);

}  // namespace text
