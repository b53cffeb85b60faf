// last-url.json: the last service address, kept across runs so the first tab can reopen it.
// The file holds one compact object whose only member is "url".
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plan {

inline constexpr std::string_view LAST_URL_FILE = "last-url.json";
// A saved address is a few hundred bytes; a file larger than this holds none.
inline constexpr std::size_t LAST_URL_LIMIT = 64 * 1024;

// The file's content for an address: {"url":"..."}, no whitespace, no line end. Fails only for
// text that is not UTF-8. The caller writes it only for an address on a service host.
std::expected<std::string, std::string> last_url_json(std::string_view address);

// The saved address in a file's text: the string member "url" of a top-level object; other
// members are ignored. Text that is not JSON, another top-level value, a missing member or one
// that is not a string give none.
std::optional<std::string> read_last_url(std::string_view file_text);

}  // namespace plan
