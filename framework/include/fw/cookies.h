// Reading a webview's cookies: the cookies its session would send to an address.
// UI thread only; the answer comes later, on the UI thread too.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "fw/app.h"
#include "fw/window.h"

namespace fw {

struct Cookie {
  std::string name;
  std::string value;
};

using CookiesDone = std::function<void(std::expected<std::vector<Cookie>, std::string>)>;

// Asks the cookie store of `view`'s session for the cookies of `address`, in the store's
// order. `done` runs exactly once: with the list, or with the store's error. The error is
// also given at once (before this returns) when the view has no cookie store.
void read_cookies(const Webview& view, const std::string& address, CookiesDone done);

// Calls `changed` on the UI thread after every change of the application's cookie store: any
// cookie of any host, set by a page, by an answer or by expiry. Nothing says which cookie
// changed; read the ones that matter. For the life of the application.
void watch_cookie_changes(const AppHandle& app, std::function<void(const AppHandle&)> changed);

}  // namespace fw
