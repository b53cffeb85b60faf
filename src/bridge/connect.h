// Connecting this computer: the user picks the robot's access, agrees to the Bridge's waiver,
// the service hands out a pairing code and the Bridge's `setup` pairs with it; then the
// normal supervision takes over again.
#pragma once

#include <string>

#include "fw/app.h"
#include "fw/runtime.h"

namespace shell {

// UI thread, from the menu: starts the flow as a detached task and returns at once. A flow
// that is already running is not looked for.
void start_pairing(const fw::AppHandle& app);

// The whole flow; every outcome is handled inside, and it always ends with start_bridge.
fw::rt::Task<void> connect_this_computer(fw::AppHandle app);

struct DialogQuestion {
  std::string title;
  std::string message;
  std::string affirmative;
  std::string cancel;
};

// Shows the question from the UI thread and waits, without holding a thread, for the label of
// the pressed button; "Cancel" for any other end of the dialog, closing it included.
fw::rt::Task<std::string> ask_dialog(fw::AppHandle app, DialogQuestion question);

// Hands an information dialog with one OK button to the UI thread; nobody waits for it.
void show_connect_error(const fw::AppHandle& app, std::string title, std::string error);

// The access dialog's message.
std::string access_explanation();

}  // namespace shell
