// Closing one tab, and quitting: every tab closes through its leave check, oldest first.
#pragma once

#include <optional>
#include <string>

#include "fw/app.h"
#include "state/shell.h"

namespace shell {

// UI thread. Forgets the tab, remembers its address when it was the current tab outside a
// quit, destroys its window and then runs `continuation` and the closes that waited for it.
void close_tab(const fw::AppHandle& app, const std::string& label, CloseContinuation continuation = {});
// UI thread. Starts a quit; a second one while one runs does nothing.
void begin_close_all_tabs(const fw::AppHandle& app);
// UI thread. Closes the oldest tab through its leave check, or ends the program with code 0
// when none is left.
void close_next_tab(const fw::AppHandle& app);
// UI thread. Destroys a popup window, or closes a tab without a leave check.
void close_window_on_main(const fw::AppHandle& app, const std::string& label);

}  // namespace shell
