// Handlers installed on every content and popup webview: the camera and microphone guard,
// the full-screen tracker and the loading tracker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// The top-level page of a service host gets the camera and microphone without a prompt;
// every other camera or microphone request gets the native prompt. Pointer lock goes only to
// the top-level page of a service host, storage access only to a service host.
void install_permission_guard(const fw::AppHandle& app, const fw::Webview& webview,
                              std::vector<std::string> origin_hosts);
// Full screen of a page element puts the window in full screen and hides the header band.
void install_fullscreen_tracker(const fw::Webview& webview, std::shared_ptr<fw::Window> window);
// The webview's label stays in the loading set while its top-level navigation runs.
void track_loading(const fw::Webview& webview);

}  // namespace shell
