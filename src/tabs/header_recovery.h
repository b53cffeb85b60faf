// Header webviews share one web process; when it ends, every tab would be left with an empty
// band where its header was.
#pragma once

#include <string>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// The process group of every header webview.
inline constexpr const char* kHeaderProcessGroup = "header";

// When the header's web process crashes or is ended for its memory, loads `page` in the header
// again, and once it is back, has the tab's state pushed to it anew.
void keep_header_through_crashes(const fw::AppHandle& app, const fw::Webview& header, std::string page);

}  // namespace shell
