// Opening a service link copied elsewhere (a sign-in link from an e-mail) in a tab.
#pragma once

#include <string>
#include <string_view>

#include "fw/app.h"

namespace shell {

// UI thread. A service address on the clipboard is loaded in the tab's content webview;
// anything else gets a dialog that says what to copy.
void open_clipboard_link(const fw::AppHandle& app, const std::string& label);

// Text without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

}  // namespace shell
