// The title and the foreign host a tab's header shows.
#include "text/white_space.h"
#include "urls/urls.h"

namespace urls {
namespace {

constexpr std::string_view kProductName = "Brannowick";

// "about:blank" is compared as raw text, so it counts only in exactly this spelling. The scheme
// test takes in shell addresses with another host or port, which is_shell_origin turns down.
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
  const std::string_view trimmed = text::trim_unicode_white_space(document_title);
  result.title = trimmed.empty() ? fallback_title(shell_page, parsed) : std::string(trimmed);
  // The host stays unset for shell pages, unparsable addresses and the service's own hosts;
  // partner hosts are still shown, since is_service_host does not cover them.
  if (!shell_page && parsed && !is_service_host(configured, address)) result.host = parsed->host;
  return result;
}

HeaderState header_state_for(const PageSnapshot& snapshot, HostList configured) {
  return plan::header_state_for(snapshot, header_title_and_host(snapshot.url, snapshot.title, configured));
}

}  // namespace urls
