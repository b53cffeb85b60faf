/*
 * Tracks bracket depth and whether the scan is inside a string, stopping at the first bracket past
 * the limit.
 */
#include "text/json_nesting.h"

namespace text {

bool json_nesting_within(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth zero is ignored; decrementing would wrap the unsigned count.
      --depth;
    }
  }
  return true;
}

}  // namespace text
