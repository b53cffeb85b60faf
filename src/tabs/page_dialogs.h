// The dialogs a page opens by script: print, alert, confirm, prompt and the engine's leave
// question. Everything here runs on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// How many script dialogs a page may open without a press of the user's in its webview in
// between; the ones after that are answered at once as dismissed.
inline constexpr int kMostDialogsWithoutActivation = 3;

// A print request is shown only for a page of a service host, and only one for each press of
// a key or a button the user made in the webview; every other one is dropped. A script
// dialog names the origin of the frame that opened it; one whose frame cannot be told, or
// has no origin to name, is answered as dismissed. Ctrl+Q in any dialog quits.
void install_page_dialog_guard(const fw::AppHandle& app, const fw::Webview& webview,
                               std::vector<std::string> origin_hosts);

// The name a script dialog gives for the frame of `origin` (as the page's location.origin
// reports it); none for an opaque origin or one that is not a web address.
std::string dialog_speaker(const std::string& origin);

}  // namespace shell
