/*
 * Sends real X keyboard input by running the xdotool program as a child process. Focus is
 * requested first, and the keys follow once GTK reports the window active. Each wait pumps the
 * main loop instead of blocking, because the dialog lives in this same process and could not
 * otherwise handle its focus event.
 */
#include "keyboard.h"

#include "shell_harness.h"

// Last: the X headers define names (Success, None) that other headers use.
#include <gdk/gdkx.h>

namespace connect_test {

bool run_xdotool(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) tool = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDERR_SILENCE, &error);
  if (!tool) return false;
  bool done = false;
  g_subprocess_wait_async(
      tool, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  if (!shell::testing::pump_until([&] { return done; }, std::chrono::seconds(10))) {
    // The second pump lets the callback write `done` while this frame still holds it.
    g_subprocess_force_exit(tool);
    shell::testing::pump_until([&] { return done; }, std::chrono::seconds(2));
    return false;
  }
  return g_subprocess_get_successful(tool);
}

bool type_into(GtkWindow* dialog, const std::string& keys, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog))));
  while (!gtk_window_is_active(dialog)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Refused while the server has not made the window viewable yet: asked again.
    (void)run_xdotool({"windowfocus", xid});
    // Half a second per request, so the default bound of ten seconds allows about twenty at most.
    shell::testing::pump_until([&] { return gtk_window_is_active(dialog) != FALSE; }, std::chrono::milliseconds(500));
  }
  return run_xdotool({"key", "--clearmodifiers", keys});
}

}  // namespace connect_test
