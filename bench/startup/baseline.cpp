// startup-baseline: the least a desktop program can do to show a web page with
// WebKitGTK (one window, one webview), for the start-up benchmark to compare
// the shell with.
//
//   startup-baseline URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "plan/layout.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fputs("usage: startup-baseline URL\n", stderr);
    return 2;
  }
  // The size of a tab window, so both programs paint the same area.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(plan::TAB_INNER_SIZE.width),
                              static_cast<int>(plan::TAB_INNER_SIZE.height));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
