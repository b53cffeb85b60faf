// A bound on JSON nesting that costs one pass over the bytes and builds no tree, so a hostile
// text of brackets is refused before a parser recurses into it.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// Whether the nesting of arrays and objects in `json` stays within `limit`. Brackets inside
// strings (escapes included) do not count; whether the text is JSON at all is the parser's
// concern.
bool json_nesting_within(std::string_view json, std::size_t limit);

}  // namespace text
