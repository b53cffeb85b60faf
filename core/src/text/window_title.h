#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The longest window title shown, in code points; a longer one is cut and ends with "…".
inline constexpr std::size_t kLongestWindowTitle = 200;

// What a window manager is given as a title for `title` (a page's, for one): valid UTF-8 with
// no control characters and no bidirectional controls, which would let a title reorder the
// text around it (a right-to-left override turning "gpj.exe" into "exe.jpg"), line breaks and
// tabs as single spaces, white space trimmed, at most kLongestWindowTitle code points.
std::string window_title(std::string_view title);

}  // namespace text
