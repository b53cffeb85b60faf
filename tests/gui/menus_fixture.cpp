/*
 * Builds a shell application without running its main loop and leaves the test to drive GTK: waits
 * go through pump_until, which iterates the default main context until a condition holds or time
 * runs out. start_private_display launches Xvfb and sets DISPLAY for whatever opens a display
 * afterwards; type_keys then runs xdotool on a window there and pumps meanwhile. A failed set-up
 * in make_shell_app aborts the process, while the display and typing functions return false.
 */
#include "menus_fixture.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "config/config.h"
#include "context/hand_over.h"
#include "app/app.h"
#include "menus/start_at_login.h"

namespace menus_test {

ShellApp make_shell_app(std::function<void(const fw::AppHandle&, std::string_view)> handler) {
  ShellApp made;
  char folder[] = "/tmp/menus-test-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  made.config_home = folder;
  setenv("XDG_CONFIG_HOME", folder, 1);

  fw::Builder builder;
  made.shell = std::make_shared<shell::Shell>(shell::read_shell_config(std::vector<std::string>{"brannowick-desktop"}));
  builder.manage(made.shell);
  auto context = shell::build_embedded_context();
  if (!context) {
    ADD_FAILURE() << context.error();
    std::abort();
  }
  // Must precede the hand-over, which moves the context away together with the identifier and name
  // read here.
  builder.manage(shell::make_start_at_login(context->config.identifier, context->package.name));
  shell::hand_over_app_context(builder, std::move(*context));
  if (handler) {
    builder.on_menu_event(std::move(handler));
  } else {
    // The handler holds its own shared pointer to the record, so it and the returned ShellApp see
    // one list.
    builder.on_menu_event([events = made.menu_events](const fw::AppHandle&, std::string_view id) {
      events->emplace_back(id);
    });
  }
  auto app = builder.build();
  if (!app) {
    ADD_FAILURE() << app.error();
    std::abort();
  }
  made.handle = app->handle();
  return made;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // bound of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration does not block; the short sleep when nothing was dispatched avoids a busy loop
    // and lets the deadline be noticed.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

bool start_private_display() {
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only if Xvfb could not be run. The pipe then closes with nothing written, and the
    // parent returns false.
    _exit(127);
  }
  // The parent must give up its writing end, or the read below would never see the end of the pipe
  // when the server dies.
  close(ready[1]);
  if (pid < 0) {
    close(ready[0]);
    return false;
  }
  // The server writes its display number once it accepts clients.
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

bool type_keys(const fw::Window& window, const std::string& keys) { return type_keys(window.native(), keys); }

bool type_keys(GtkWindow* window, const std::string& keys) {
  // The window must be realized, as it has no X window to name before that.
  std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) typing = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "xdotool", "windowfocus", "--sync",
                                                   xid.c_str(), "key", keys.c_str(), nullptr);
  if (!typing) return false;
  bool done = false;
  g_subprocess_wait_async(
      typing, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  // Pumps instead of blocking, so the window can handle the focus change and the keys while
  // xdotool runs.
  return pump_until([&] { return done; }) && g_subprocess_get_successful(typing);
}

}  // namespace menus_test
