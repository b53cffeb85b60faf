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
// again, and once it is back, has the tab's state pushed to it anew. A header that ends again
// before, or soon after, it is back is loaded again after pauses of 1, 2, 4 ... up to 60 s, and
// says so once on standard error; the tab's page stays usable throughout.
void keep_header_through_crashes(const fw::AppHandle& app, const fw::Webview& header, std::string page);

}  // namespace shell
