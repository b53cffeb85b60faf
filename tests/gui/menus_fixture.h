// A shell application built for the menu and tray tests: the shell state, the embedded
// context, start at log-in in a private configuration folder, and a record of menu events.
// The test thread is the UI thread; tests drive the GTK main context themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "fw/app.h"
#include "event_bound.h"
#include "fw/window.h"
#include "state/shell.h"

namespace menus_test {

struct ShellApp {
  fw::AppHandle handle;
  std::shared_ptr<shell::Shell> shell;
  std::shared_ptr<std::vector<std::string>> menu_events = std::make_shared<std::vector<std::string>>();
  std::filesystem::path config_home;
};

// Points XDG_CONFIG_HOME at a fresh folder first, so no test touches the real autostart folder.
// `handler`, when given, receives the menu events in place of the record.
ShellApp make_shell_app(std::function<void(const fw::AppHandle&, std::string_view)> handler = {});

// Runs the main context until `done` holds or `bound` has passed; gives `done()`.
// The bound only ends a wait whose event never comes: it is generous, for a loaded machine.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = shell::testing::kEventBound);
void pump_for(std::chrono::milliseconds duration);

// Starts an X server of this test's own, so that typed keys reach this test's windows and no
// window of a test running beside it; it sets DISPLAY, so it must run before GTK opens its
// display. The server ends with the test's process. False when it did not start.
bool start_private_display();

// Focuses `window` and types `keys` (xdotool's names, such as "ctrl+shift+h") into it through
// the X server's test extension, as a keyboard would; events that other programs send to a
// window are not taken as typing.
bool type_keys(const fw::Window& window, const std::string& keys);
// The same for a toplevel the framework does not wrap, such as a native dialog.
bool type_keys(GtkWindow* window, const std::string& keys);

}  // namespace menus_test
