// bench-baseline: the least a desktop program can do to show a web page with
// WebKitGTK, for the benchmarks to compare the shell with: one window with one
// webview, and one more of each on Ctrl+T, as the shell opens a tab.
//
//   bench-baseline URL

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plan/layout.h"

namespace {

const char* page_address = nullptr;
int open_windows = 0;

// The shell's start-up trace format (BRANNOWICK_STARTUP_TRACE=1), for the same moments, so the
// benchmark can set the two side by side. Printing a line is all it adds.
bool tracing = false;

long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void mark(const char* step) {
  if (tracing) std::fprintf(stderr, "startup-trace %s at_us=%lld wall_us=0 cpu_us=0 process_cpu_us=0\n", step, monotonic_us());
}

void on_web_process_launch(WebKitWebContext*, gpointer) { mark("web-process-launch"); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) mark("content-load-started");
  if (event == WEBKIT_LOAD_COMMITTED) mark("content-committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  mark("content-loaded");
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

void open_window();

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  const bool control = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
  if (!control || gdk_keyval_to_lower(event->keyval) != GDK_KEY_t) return FALSE;
  open_window();
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer) {
  if (--open_windows == 0) gtk_main_quit();
}

void open_window() {
  // The size of a tab window, so both programs paint the same area.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(plan::TAB_INNER_SIZE.width),
                              static_cast<int>(plan::TAB_INNER_SIZE.height));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  ++open_windows;

  GtkWidget* view = webkit_web_view_new();
  if (tracing && open_windows == 1) {
    mark("view-created");
    g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "initialize-web-extensions",
                     G_CALLBACK(on_web_process_launch), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_address);
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  const char* trace = std::getenv("BRANNOWICK_STARTUP_TRACE");
  tracing = trace && std::strcmp(trace, "1") == 0;
  mark("run");
  gtk_init(&argc, &argv);
  mark("gtk-init-done");
  if (argc != 2) {
    std::fputs("usage: bench-baseline URL\n", stderr);
    return 2;
  }
  page_address = argv[1];
  open_window();
  gtk_main();
  return 0;
}
