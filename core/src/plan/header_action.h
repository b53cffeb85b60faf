// The actions a header page (or a menu) can ask of its tab.
#pragma once

#include <optional>
#include <string_view>

namespace plan {

enum class HeaderAction { back, forward, home, reload, copy_link, open_in_browser };

// The action with exactly this name ("back", "forward", "home", "reload", "copyLink",
// "openInBrowser"); any other text, whatever its case, names none.
std::optional<HeaderAction> parse_header_action(std::string_view name);

}  // namespace plan
