// HTTP authentication in content and popup webviews.
#pragma once

#include <string>
#include <vector>

#include "fw/window.h"

namespace shell {

// UI thread, before the webview's first navigation: a host that is not one of the service's
// own never gets a sign-in prompt inside the window. Its request is cancelled, so no name or
// password can be typed for it; the service's own hosts get the engine's prompt, which names
// the host and port that ask.
void install_authentication_guard(const fw::Webview& webview, std::vector<std::string> origin_hosts);

// Whether a sign-in prompt may be shown for this origin ("scheme://host:port").
bool may_ask_for_credentials(const std::vector<std::string>& origin_hosts, const std::string& origin);

}  // namespace shell
