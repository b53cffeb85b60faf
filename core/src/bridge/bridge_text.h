// Small text rules of the Bridge supervision: the last lines of an output, the notice taken
// from the Bridge's log, and the comparison of a process's image name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bridge {

// The last `count` lines of `text` that are not blank, each without trailing white space,
// joined with "\n" (no line feed at the end).
std::string tail_lines(std::string_view text, std::size_t count);

// The notice shown when the Bridge stops early, from the tail of its log (the log's last
// bytes, already checked to be UTF-8): the last non-blank line, without a leading "[...] "
// time stamp; "The Bridge stopped" when nothing is left.
std::string log_notice(std::string_view log_tail);

// Whether `name` (perhaps with a folder in front, either slash) is `expected`, ASCII letter
// case ignored.
bool image_name_matches(std::string_view name, std::string_view expected);

}  // namespace bridge
