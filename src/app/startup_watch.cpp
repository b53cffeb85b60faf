#include "app/startup_watch.h"

#include <webkit2/webkit2.h>

#include "fw/startup_trace.h"
#include "fw/window.h"
#include "plan/tabs.h"

namespace shell {
namespace {

void on_content_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) fw::startup_trace::mark("content-load-started");
  if (event == WEBKIT_LOAD_COMMITTED) fw::startup_trace::mark("content-committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  fw::startup_trace::mark("content-loaded");
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_content_load), nullptr);
}

void on_header_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) fw::startup_trace::mark("header-load-started");
  if (event == WEBKIT_LOAD_COMMITTED) fw::startup_trace::mark("header-committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  fw::startup_trace::mark("header-loaded");
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_header_load), nullptr);
}

}  // namespace

void trace_first_page(const fw::AppHandle& app) {
  if (!fw::startup_trace::enabled()) return;
  if (auto content = app.webview(plan::tab_label(1)); content && content->native()) {
    g_signal_connect(content->native(), "load-changed", G_CALLBACK(on_content_load), nullptr);
  }
  if (auto header = app.webview(plan::header_label(1)); header && header->native()) {
    g_signal_connect(header->native(), "load-changed", G_CALLBACK(on_header_load), nullptr);
  }
}

}  // namespace shell
