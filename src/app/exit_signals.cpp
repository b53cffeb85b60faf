#include "app/exit_signals.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "state/shell.h"

namespace shell {
namespace {

struct ExitSignals {
  fw::AppHandle app;
};

gboolean on_exit_signal(gpointer data) {
  const fw::AppHandle& app = static_cast<ExitSignals*>(data)->app;
  bool quitting = get_shell_state(app).quit_state.lock()->closing_all;
  if (quitting) {
    app.exit(0);  // asked again while a page still holds the quit
  } else {
    app.emit_menu_event("quit-completely");
  }
  return G_SOURCE_CONTINUE;
}

#ifdef GDK_WINDOWING_X11
// The X server went away (it ended, or the connection broke). Xlib allows no return from here
// and the toolkit can do nothing more, so no page can be asked whether it may be left: the
// shell ends at once, as a finished Quit would, with 0. The keeper sees the shell's end of its
// socket close and ends the Bridge's whole tree by itself; nothing here may wait or lock.
int on_display_lost(Display*) {
  std::fputs("shell: the display went away; ending\n", stderr);
  ::_exit(0);
}
#endif

}  // namespace

void install_exit_signals(const fw::AppHandle& app) {
  auto* signals = new ExitSignals{app};  // lives as long as the process
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, signals);
  if (GdkDisplay* display = gdk_display_get_default()) {
    // A display closed in an orderly way: the loop ends, and the Bridge is stopped on the way.
    g_signal_connect(display, "closed", G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer data) {
                       static_cast<ExitSignals*>(data)->app.exit(0);
                     }),
                     signals);
#ifdef GDK_WINDOWING_X11
    // The toolkit's own handler of a lost X connection ends the process with 1.
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_display_lost);
#endif
  }
}

}  // namespace shell
