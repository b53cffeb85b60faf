// Bounds on what a page may open, tied to a person's own presses in its webview: one new
// window and one hand-off to the system per activation; hand-offs a script makes on its own
// are rate-limited per webview. Everything here runs on the UI thread.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "fw/app.h"
#include "fw/window.h"
#include "plan/user_activation.h"

namespace shell {

// Counts the presses of keys and buttons made in the webview, for as long as it lives.
void track_user_activation(const fw::Webview& webview);

// Whether the user pressed in the view within the activation window, for what the engine does
// not tie to a gesture.
bool activated_recently(WebKitWebView* view);

// What the engine says about the gesture behind a navigation action.
plan::Gesture gesture_of(WebKitNavigationAction* action);

// A page's request for a new window (window.open, a link with a target) made in `view`:
// false when its activation is used up or it has none; what would go to the system counts
// as a hand-off.
bool may_open_window(const fw::AppHandle& app, WebKitWebView* view, const std::string& label,
                     WebKitNavigationAction* action, const std::string& address);
// An address about to go to the system's handler on behalf of the page in `view` (`label`).
bool may_hand_off(WebKitWebView* view, const std::string& label, plan::Gesture gesture);

}  // namespace shell
