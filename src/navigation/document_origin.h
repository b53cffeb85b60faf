// A blank or script-written document has no address of its own to judge: it belongs to the
// origin of the page that made it (an opener's window.open("about:blank") and document.write),
// and only that origin says whether a shell window may show it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

// The address of a document that carries no origin of its own: about:blank, or none yet.
bool is_blank_address(std::string_view address);

// Whether a shell window may show a document of this origin ("scheme://host[:port]", or
// "null" for an opaque one): only one of the hosts that render in the window.
bool may_show_document_origin(const std::vector<std::string>& origin_hosts, const std::string& origin);

// UI thread. Reads the real origin of the view's main-frame document, out of the page's reach
// (a page can overwrite its own `self.origin`). `done` runs once, on the UI thread: with the
// origin, or with nothing when the page does not answer in time.
void read_document_origin(WebKitWebView* view, std::function<void(std::optional<std::string>)> done);

// UI thread. When the webview `label` shows a blank document, checks whose it is; one that
// belongs to an outside origin is taken off (back, closing a page-opened window, or home), and
// the tab's header names that origin's host in the meantime.
void check_blank_document(const fw::AppHandle& app, const std::string& label);

// The host of the outside origin found behind the blank document the webview shows, if one was
// found: the header shows it where the address names none.
std::optional<std::string> outside_blank_document_host(const fw::Webview& webview);

// The view committed a document with an address of its own.
void forget_blank_document(WebKitWebView* view);

}  // namespace shell
