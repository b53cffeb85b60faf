// Reads date-time text of RFC 3339 (https://www.rfc-editor.org/rfc/rfc3339#section-5.6) into a
// UTC instant, with the leniencies the service's data needs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "agenda/date_time.h"

namespace agenda {

// Accepts "T", "t" or a blank between date and time, white space before the offset, "Z", "z"
// or "UTC" in any letter case, and numeric offsets with "+", "-" or U+2212 whose hours and
// minutes are joined by a colon, white space or nothing. The fraction of a second is kept to
// the nanosecond; further digits are read and dropped. The offset is applied, then dropped.
// A failure is one of the reader's texts, such as "premature end of input".
std::expected<UtcInstant, std::string> parse_rfc3339(std::string_view text);

}  // namespace agenda
