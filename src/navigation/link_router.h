// The script that keeps plain clicks on outside links from navigating a content webview.
#pragma once

#include <span>
#include <string>

namespace shell {

// The script text with `in_window_hosts` inserted as a compact JSON array ("[]" when the list
// cannot be written as JSON).
std::string link_router_script(std::span<const std::string> in_window_hosts);

}  // namespace shell
