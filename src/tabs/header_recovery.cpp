#include "tabs/header_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "fw/runtime.h"
#include "state/shell.h"

namespace shell {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// A header that ends again before, or soon after, it is back is loaded again after a pause
// that doubles each time, so a page that takes its process down never runs the shell in a
// loop; the tab's page stays usable meanwhile.
constexpr seconds kFirstPause{1};
constexpr seconds kLongestPause{60};
// Back this long without a crash, the header counts as well again.
constexpr seconds kWellAgainAfter{60};

struct HeaderRecovery {
  fw::AppHandle app;
  std::string label;
  std::string tab;
  std::string page;
  WebKitWebView* view = nullptr;
  bool reloading = false;  // loaded again after a crash and not back yet
  std::optional<steady_clock::time_point> back_since;
  seconds next_pause{0};
  fw::rt::UiTimer retry;  // the pending load, if any; on the runtime's clock
  bool said = false;  // the one line about a header that does not come back
};

void load_again(HeaderRecovery& header) {
  header.reloading = true;
  // A reload would give this header a process of its own; loading the address again puts it
  // back into the one the headers share.
  webkit_web_view_load_uri(header.view, header.page.c_str());
}

void on_header_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& header = *static_cast<HeaderRecovery*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || header.retry.pending()) return;
  const bool well =
      !header.reloading && header.back_since && fw::rt::now() - *header.back_since >= kWellAgainAfter;
  if (well || (!header.reloading && !header.back_since)) {
    // The first end after a good while: straight back.
    header.next_pause = kFirstPause;
    header.back_since.reset();
    load_again(header);
    return;
  }
  if (!header.said) {
    header.said = true;
    std::fprintf(stderr,
                 "shell: the header of %s keeps ending; its tab stays usable, and the header is loaded again "
                 "after growing pauses (at most %lld s)\n",
                 header.tab.c_str(), static_cast<long long>(kLongestPause.count()));
  }
  header.back_since.reset();
  header.reloading = false;
  // The timer is cancelled with the recovery it belongs to.
  header.retry = fw::rt::run_on_ui_after(header.next_pause, [&header] { load_again(header); });
  header.next_pause = std::min(header.next_pause * 2, kLongestPause);
}

void on_header_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& header = *static_cast<HeaderRecovery*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !header.reloading) return;
  header.reloading = false;
  header.back_since = fw::rt::now();
  // The page came back in its initial look; the tab's state goes to it on the next
  // synchronisation, as to a new tab's header.
  auto tabs = lock_tabs_state(get_shell_state(header.app));
  for (auto& record : tabs->tab_records) {
    if (record.header_label == header.label) record.shown_header.reset();
  }
}

void free_recovery(gpointer data, GClosure*) {
  delete static_cast<HeaderRecovery*>(data);
}

}  // namespace

void keep_header_through_crashes(const fw::AppHandle& app, const fw::Webview& header, std::string page) {
  WebKitWebView* view = header.native();
  if (!view) return;
  std::string tab = header.label();
  if (tab.starts_with("header-")) tab = "tab-" + tab.substr(7);
  auto recovery = std::make_unique<HeaderRecovery>(HeaderRecovery{app, header.label(), std::move(tab), std::move(page), view});
  HeaderRecovery* shared = recovery.release();
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_header_process_terminated), shared, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_header_load_changed), shared, free_recovery, GConnectFlags(0));
}

}  // namespace shell
