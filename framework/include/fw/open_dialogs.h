// Dialogs on screen while the program quits: a quit never waits on one.
#pragma once

#include <functional>

namespace fw {

// UI thread. Answers every dialog on screen as if its window had been closed: the toolkit's own
// (a print dialog the engine runs in a loop of its own, a file chooser) and ours alike, so that
// each one's owner goes on and a loop run for it returns.
void dismiss_open_dialogs();

// UI thread. From now on, Ctrl+Q typed into any dialog of the process calls `quit`: a modal
// dialog takes the keyboard from the window whose menu holds the shortcut. Set once; a later
// call replaces the action.
void quit_from_dialogs_with(std::function<void()> quit);

}  // namespace fw
