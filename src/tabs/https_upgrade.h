// Under a secure service origin, plain http pages of the service's and partners' hosts are
// never shown: their main documents are loaded over https instead.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "fw/app.h"

namespace shell {

// UI thread. `address` is the main document the view is about to show. When the configured
// origin is https and `address` is an http address of a service or partner host, the view
// loads its https address instead and this gives true: the caller drops the plain document.
bool load_over_https_instead(const fw::AppHandle& app, WebKitWebView* view, const std::string& address);

}  // namespace shell
