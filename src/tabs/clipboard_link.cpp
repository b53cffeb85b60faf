#include "tabs/clipboard_link.h"

#include <glib.h>

#include <memory>
#include <optional>

#include "agenda/text.h"
#include "fw/clipboard.h"
#include "fw/dialog.h"
#include "state/shell.h"
#include "url/url.h"
#include "urls/hosts.h"
#include "urls/urls.h"

namespace shell {
namespace {

constexpr const char* kNoLinkTitle = "No Brannowick link on the clipboard";

// Names the production host whatever origin this run is configured with: that is the link
// people receive.
std::string no_link_message() {
  return "Copy a " + std::string(urls::kProductionHost) +
         " link (for example the sign-in link from your email), then try again.";
}

void load_or_explain(const fw::AppHandle& app, const std::string& label, const std::string& clipboard) {
  auto content = app.webview(label);
  if (!content) return;  // the tab closed while the clipboard was read
  const std::string link(trim_white_space(clipboard));
  if (urls::is_service_host(get_shell_state(app).config.origin_hosts, link)) {
    if (auto address = url::parse(link)) content->navigate(address->href());
    return;
  }
  fw::show_message_dialog({.title = kNoLinkTitle,
                           .message = no_link_message(),
                           .kind = fw::DialogRequest::Kind::Info,
                           .parent = app.window(content->window_label())},
                          {});
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(agenda::leading_white_space_length(text));
  // The end of the last character that is not white space; invalid bytes count as text.
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char* start = text.data() + at;
    gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - at));
    std::size_t length = 1;
    if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2)) {
      length = static_cast<std::size_t>(g_utf8_next_char(start) - start);
    }
    at += length;
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !agenda::is_white_space(c)) end = at;
  }
  return text.substr(0, end);
}

void open_clipboard_link(const fw::AppHandle& app, const std::string& label) {
  if (!app.webview(label)) return;  // no tab: the clipboard is not read
  fw::clipboard_read_text([app, label](std::optional<std::string> text) {
    load_or_explain(app, label, text.value_or(""));
  });
}

}  // namespace shell
