// Typing into a native dialog on the test's own X display, the way a person does: the dialog
// gets the keyboard focus, and the keys are sent only once GTK has seen that focus arrive. A
// key sent earlier (the window mapped in GTK but not yet viewable on the server, or its focus
// not yet handled) goes wherever the focus was, and a test that typed it waits in vain.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

namespace connect_test {

// Runs xdotool with `args` and waits for it, the main loop running meanwhile.
bool run_xdotool(const std::vector<std::string>& args);

// Focuses `dialog` and types `keys` (xdotool key names) into it; false when the focus did not
// arrive within `bound`.
bool type_into(GtkWindow* dialog, const std::string& keys, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace connect_test
