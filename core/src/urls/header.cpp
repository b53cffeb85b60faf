// The title and the foreign host a tab's header shows.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "urls/urls.h"

namespace urls {
namespace {

constexpr std::string_view kProductName = "Brannowick";

// Trims Unicode white space (the White_Space property) from both ends of UTF-8 text. Bytes
// that are not UTF-8 are not white space, so trimming stops at them.
std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_shell_page_address(std::string_view address, const std::optional<url::Url>& parsed) {
  if (address == "about:blank" || is_shell_origin(address)) return true;
  return parsed && (parsed->scheme == "file" || parsed->scheme == kShellScheme);
}

std::string fallback_title(bool shell_page, const std::optional<url::Url>& parsed) {
  if (shell_page) return std::string(kProductName);
  if (!parsed) return "";
  std::string title = parsed->pathname();
  if (parsed->query) title += "?" + *parsed->query;
  return title;
}

}  // namespace

TitleAndHost header_title_and_host(std::string_view address, std::string_view document_title,
                                   HostList configured) {
  const auto parsed = url::parse(address);
  const bool shell_page = is_shell_page_address(address, parsed);
  TitleAndHost result;
  const std::string_view trimmed = trim_unicode_white_space(document_title);
  result.title = trimmed.empty() ? fallback_title(shell_page, parsed) : std::string(trimmed);
  if (!shell_page && parsed && !is_service_host(configured, address)) result.host = parsed->host;
  return result;
}

HeaderState header_state_for(const PageSnapshot& snapshot, HostList configured) {
  return plan::header_state_for(snapshot, header_title_and_host(snapshot.url, snapshot.title, configured));
}

}  // namespace urls
