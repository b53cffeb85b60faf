// Placing the header and content webviews of a tab window.
#pragma once

#include <memory>

#include "fw/window.h"

namespace shell {

void layout_tab_window(fw::Window& window);
void relayout_webview_window(const fw::AppHandle& app, const fw::Webview& webview);
// Lays the window of `webview` out once, then again on every resize and scale change.
void keep_window_laid_out(const fw::AppHandle& app, const fw::Webview& webview);

}  // namespace shell
