// The session token of service requests, borrowed from the service's own cookie in a
// webview, or taken from the configured override. The token is never logged, shown or saved.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fw/app.h"
#include "fw/runtime.h"

namespace shell {

// How long a background task waits for the UI thread to read the cookie, on the runtime's clock.
inline constexpr std::chrono::seconds kSessionCookieWait{5};

// Runtime task: the configured override when there is one; else the cookie "session" of the
// service's host, read on the UI thread and awaited for at most kSessionCookieWait. None means
// signed out; every failure is silent and gives none.
fw::rt::Task<std::optional<std::string>> acquire_session(fw::AppHandle app);

struct SessionChannel;

// Hands one cookie read's answer to the task that waits for it, without holding a thread while
// it waits; the first answer sent is the one taken. Dropped unsent, it answers none, so that a
// read whose job never ran ends the wait at once.
class CookieSender {
 public:
  explicit CookieSender(std::shared_ptr<SessionChannel> channel);
  CookieSender(CookieSender&&) noexcept = default;
  CookieSender& operator=(CookieSender&&) = delete;
  CookieSender(const CookieSender&) = delete;
  CookieSender& operator=(const CookieSender&) = delete;
  ~CookieSender();

  void send(std::optional<std::string> value);

 private:
  std::shared_ptr<SessionChannel> channel_;
};

// UI thread: reads the cookie `name` through the first tab webview (else any webview) and
// answers through `sender` exactly once. Before the handle is installed, with no webview, or
// when the webview has no cookie store, the value last read for the name answers instead.
void read_cookie_via_tab(std::string name, std::string host, CookieSender sender);

// UI thread: watches the cookie store and calls `changed` whenever the service's session cookie
// reads differently from the value last read for it (by this watch or by a session lookup).
// The cookie is read again after every change of the store, one read at a time. Does nothing
// with a session override, which no cookie replaces.
void watch_session_cookie(const fw::AppHandle& app, std::function<void(const fw::AppHandle&)> changed);

// The process-wide memory of the last value read per cookie name; none is remembered too.
void remember_cookie_value(std::string_view name, std::optional<std::string> value);
std::optional<std::string> recall_cookie_value(std::string_view name);

}  // namespace shell
