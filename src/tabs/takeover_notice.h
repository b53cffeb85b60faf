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

// From now on, the webview's page entering full screen or locking the pointer shows a notice
// over its window.
void announce_takeovers(const fw::AppHandle& app, const fw::Webview& webview);

}  // namespace shell
