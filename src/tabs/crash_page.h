// A content or popup webview whose web process ends (a crash, or its memory) would go on
// showing its last picture, where nothing answers: it gets the shell's crash page instead,
// whose Reload button goes back to the page that stopped.
#pragma once

#include <string>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// The crash page of the shell's own origin, with `retry` set to the address to reload.
std::string crash_page_address(const std::string& retry);

// From now on, an end of the webview's web process shows the crash page in it.
void show_crash_page_when_the_process_ends(const fw::AppHandle& app, const fw::Webview& webview);

}  // namespace shell
