// The standard reason phrases of HTTP status codes, for messages about a failed download.
#pragma once

#include <string>
#include <string_view>

namespace updates {

// The registered reason phrase, or empty for a code without one.
std::string_view reason_phrase(long status);

// "404 Not Found"; "<unknown status code>" stands in for a missing phrase ("599 <unknown status code>").
std::string status_text(long status);

// The download's failure for a status outside 200 to 299, enclosed in backquotes.
std::string download_status_failure(long status);

}  // namespace updates
