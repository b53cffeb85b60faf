// Reading a webview's cookies: the cookies its session would send to an address.
// UI thread only; the answer comes later, on the UI thread too.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace fw
