// bench-baseline: the least a desktop program can do to show a web page with
// WebKitGTK, for the benchmarks to compare the shell with: one window with one
// webview, and one more of each on Ctrl+T, as the shell opens a tab.
//
//   bench-baseline URL

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "plan/layout.h"

namespace {

const char* page_address = nullptr;
int open_windows = 0;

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
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_address);
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fputs("usage: bench-baseline URL\n", stderr);
    return 2;
  }
  page_address = argv[1];
  open_window();
  gtk_main();
  return 0;
}
