// Downloads from content and popup webviews.
#pragma once

#include <optional>
#include <string>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// UI thread, before the webview's first navigation. A download is kept only when the view
// shows a service page, the file comes from a service host (or is a blob the service's page
// made), and the user's own press in the view came just before (as track_user_activation counts
// them); it then goes through
// the native save dialog, which opens in the downloads folder with the offered name for the
// user to see, and ends with a notice. Every other download is cancelled before anything is
// written.
void install_download_guard(const fw::AppHandle& app, const fw::Webview& webview);

// The origin a download's address stands for: its own for http and https, the creator's for a
// blob; nothing for any other address (a data address says nothing of who made it).
std::optional<std::string> download_source(const std::string& address);

// A file name offered by a page, made safe to show in the save dialog: its last path part,
// without control characters, never empty, "." or "..".
std::string offered_file_name(const std::string& suggested);

}  // namespace shell
