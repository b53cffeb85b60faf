#include "tabs/header_recovery.h"

#include <memory>
#include <utility>

#include "state/shell.h"

namespace shell {
namespace {

struct HeaderRecovery {
  fw::AppHandle app;
  std::string label;
  std::string page;
  bool reloading = false;  // loaded again after a crash and not back yet
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& header = *static_cast<HeaderRecovery*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A page that takes its process down again before it is back would do so on every try.
  if (header.reloading) return;
  header.reloading = true;
  // A reload would give this header a process of its own; loading the address again puts it
  // back into the one the headers share.
  webkit_web_view_load_uri(view, header.page.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& header = *static_cast<HeaderRecovery*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !header.reloading) return;
  header.reloading = false;
  // The page came back in its initial look; the tab's state goes to it on the next
  // synchronisation, as to a new tab's header.
  auto tabs = lock_tabs_state(get_shell_state(header.app));
  for (auto& record : tabs->tab_records) {
    if (record.header_label == header.label) record.shown_header.reset();
  }
}

void free_recovery(gpointer data, GClosure*) { std::unique_ptr<HeaderRecovery> owned(static_cast<HeaderRecovery*>(data)); }

}  // namespace

void keep_header_through_crashes(const fw::AppHandle& app, const fw::Webview& header, std::string page) {
  WebKitWebView* view = header.native();
  if (!view) return;
  auto recovery = std::make_unique<HeaderRecovery>(HeaderRecovery{app, header.label(), std::move(page)});
  HeaderRecovery* shared = recovery.release();
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shared, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), shared, free_recovery, GConnectFlags(0));
}

}  // namespace shell
