// Keeping every header page, window title and tab record in step with the content webview,
// and the six header actions.
#pragma once

#include <string>
#include <string_view>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// Posts a synchronisation tick to the UI thread every 400 ms, forever.
void start_header_sync_loop(const fw::AppHandle& app);
void sync_tab_headers(const fw::AppHandle& app);
// A header page's request: acts on the tab of the calling header webview.
void header_action(const fw::AppHandle& app, const fw::Webview& caller, std::string_view action);
void run_header_action(const fw::AppHandle& app, const std::string& tab_label, std::string_view action);
// The offline page of the shell's own origin, with `retry` set to the requested address.
std::string offline_page_address(const std::string& retry);

}  // namespace shell
