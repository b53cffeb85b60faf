// A page that takes the whole screen or the pointer could hide the header and draw a false
// one: the shell says natively which host did it and how to leave.
#pragma once

#include <string>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// How long the notice stays.
inline constexpr std::chrono::milliseconds kTakeoverNoticeTime{5000};

// The notices' texts for the page at `address`.
std::string fullscreen_notice_text(const std::string& address);
std::string pointer_lock_notice_text(const std::string& address);

// From now on, the webview's page entering full screen shows a notice over its window.
void announce_takeovers(const fw::AppHandle& app, const fw::Webview& webview);
// The pointer lock the webview's page was given: the notice over its window names the page's host.
void announce_pointer_lock(const fw::AppHandle& app, const std::string& label);

}  // namespace shell
