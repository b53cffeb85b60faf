// Content and popup webviews: the link router, developer tools, and the handlers that keep a
// webview on the service's pages and hand everything else to the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/app.h"
#include "fw/window.h"
#include "navigation/popup.h"

namespace shell {

enum class PageLoadStage { started, finished };

// UI thread, before the webview's first navigation: adds the link router, switches developer
// tools on and installs the navigation, new-window, page-load and title handlers.
void configure_content_webview(const fw::AppHandle& app, const fw::Webview& webview);

// A top-level navigation: true lets it proceed.
bool tab_navigation_handler(const fw::AppHandle& app, std::string_view address);

// A page's request for a new window, made by `opener`. The engine wants the new view at once
// but tells the window's size only once the view is ready to show, so a request that may open
// a window gets a related view here and its window later, in `open_requested_window`.
// Null: no window opens (denied, or handed to the system).
fw::PendingView handle_new_window(const fw::AppHandle& app, WebKitWebView* opener, const std::string& address);
// Places a view made by `handle_new_window` in a tab or a popup window. False: denied (the view
// is dropped).
bool open_requested_window(const fw::AppHandle& app, const std::string& address, const WindowFeatures& features,
                           fw::PendingView view);

// A load starts (the tab record follows its address, the agenda is refreshed when stale) or
// finishes (the headers follow).
void handle_page_load(const fw::AppHandle& app, const fw::Webview& webview, const std::string& address,
                      PageLoadStage stage);
// The main frame is about to show the document of `address`: true when it may. An outside web
// address goes to the system browser instead.
bool show_main_document(const fw::AppHandle& app, const fw::Webview& webview, const std::string& address);
// Takes a webview that has no page of its own to stay on off a page it must not show: back,
// closing a page-opened window, or home. False when it did none of these: the tab was sent
// home twice with no page shown in between.
bool leave_outside_page(const fw::AppHandle& app, const std::shared_ptr<fw::Webview>& webview);
// UI thread. Takes the webview `label` off its page once the current engine callback is over
// (history steps, loads and closing a window do not belong inside one), or, when the trips
// home are spent, shows the offline page. A call while one is on its way adds nothing.
void leave_outside_page_soon(const fw::AppHandle& app, const std::string& label);
// Closes the window once the current callback has returned.
void close_window_later(const fw::AppHandle& app, std::string label);

}  // namespace shell
