#include "tabs/crash_page.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "plan/header_sync.h"
#include "state/shell.h"
#include "tabs/tabs.h"
#include "urls/urls.h"

namespace shell {
namespace {

struct CrashWatch {
  fw::AppHandle app;
  std::string label;
  // The crash page was asked for and has not finished loading. A process that ends again
  // before then, or while the crash page shows, would end on every try: nothing more is loaded.
  bool showing_crash_page = false;
};

// What Reload goes back to: the page that stopped when it was a web page of its own, else the
// tab's last web address, else the home page.
std::string page_to_reload(const CrashWatch& watch, WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string shown = uri ? uri : "";
  if (plan::is_tab_url(shown, urls::is_shell_origin(shown))) return shown;
  Shell& shell = get_shell_state(watch.app);
  auto tabs = lock_tabs_state(shell);
  if (const TabRecord* record = find_tab(*tabs, watch.label)) return record->url;
  return shell.config.home_url.href();
}

void on_crash_page_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& watch = *static_cast<CrashWatch*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the shell's own doing
  const char* uri = webkit_web_view_get_uri(view);
  if (watch.showing_crash_page || urls::is_crash_page(uri ? uri : "")) {
    std::fprintf(stderr, "shell: the web process of %s ended again while showing the crash page; leaving it\n",
                 watch.label.c_str());
    return;
  }
  const std::string reload = page_to_reload(watch, view);
  std::fprintf(stderr, "shell: the web process of %s %s; showing the crash page\n", watch.label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed");
  watch.showing_crash_page = true;
  // Loading an address gives the view a new process; a reload would not.
  webkit_web_view_load_uri(view, crash_page_address(reload).c_str());
}

void on_crash_page_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& watch = *static_cast<CrashWatch*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !watch.showing_crash_page) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (urls::is_crash_page(uri ? uri : "")) watch.showing_crash_page = false;
}

void free_watch(gpointer data, GClosure*) { std::unique_ptr<CrashWatch> owned(static_cast<CrashWatch*>(data)); }

}  // namespace

std::string crash_page_address(const std::string& retry) {
  const std::pair<std::string, std::string> query[] = {{"retry", retry}};
  auto address = url::parse(std::string(urls::kShellOrigin) + std::string(urls::kCrashPagePath) + "?" +
                            url::form_urlencode(query));
  if (!address) {
    std::fputs("the crash page URL parses\n", stderr);
    std::abort();
  }
  return address->href();
}

void show_crash_page_when_the_process_ends(const fw::AppHandle& app, const fw::Webview& webview) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  auto watch = std::make_unique<CrashWatch>(CrashWatch{app, webview.label()});
  CrashWatch* shared = watch.release();
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_crash_page_process_terminated), shared, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_crash_page_load_changed), shared, free_watch, GConnectFlags(0));
}

}  // namespace shell
