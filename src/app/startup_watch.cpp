/*
 * Marks the load steps of the first tab's content and header views in the start-up trace, through
 * a WebKit signal handler on each view that removes itself once a load finishes.
 */
#include "app/startup_watch.h"

#include <webkit2/webkit2.h>

#include "fw/startup_trace.h"
#include "fw/window.h"
#include "plan/tabs.h"

namespace shell {
namespace {

// The moments marked for one of the first window's views.
struct LoadMarks {
  const char* started;
  const char* committed;
  const char* loaded;
};

constexpr LoadMarks kContentMarks{"content-load-started", "content-committed", "content-loaded"};
constexpr LoadMarks kHeaderMarks{"header-load-started", "header-committed", "header-loaded"};

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const auto& marks = *static_cast<const LoadMarks*>(data);
  if (event == WEBKIT_LOAD_STARTED) fw::startup_trace::mark(marks.started);
  if (event == WEBKIT_LOAD_COMMITTED) fw::startup_trace::mark(marks.committed);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // WebKit sends this event after a failed load too, so the mark does not prove success.
  fw::startup_trace::mark(marks.loaded);
  // Otherwise later navigations in the view would be marked as start-up again.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load), data);
}

// The handler keeps the address of `marks`, so it must have static lifetime; a label without a
// view is skipped silently.
void watch(const fw::AppHandle& app, const std::string& label, const LoadMarks& marks) {
  if (auto view = app.webview(label); view && view->native()) {
    g_signal_connect(view->native(), "load-changed", G_CALLBACK(on_load), const_cast<LoadMarks*>(&marks));
  }
}

}  // namespace

void trace_first_page(const fw::AppHandle& app) {
  if (!fw::startup_trace::enabled()) return;
  watch(app, plan::tab_label(1), kContentMarks);
  watch(app, plan::header_label(1), kHeaderMarks);
}

}  // namespace shell
