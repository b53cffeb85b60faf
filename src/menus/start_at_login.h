// Start at log-in: the framework's autostart entry for this program, started with "--hidden".
#pragma once

#include <memory>
#include <string>

#include "fw/app.h"
#include "fw/autostart.h"

namespace shell {

// The facility the builder registers as application state: the entry is named after the
// application identifier and starts the program hidden.
std::shared_ptr<fw::Autostart> make_start_at_login(const std::string& identifier, const std::string& product_name);

// Whether the program is registered to start at log-in; a failed read, or no facility
// registered, counts as not registered.
bool start_at_login_enabled(const fw::AppHandle& app);

// Registered: unregister; otherwise (also when the question failed) register. The outcome is
// not reported.
void toggle_start_at_login(const fw::AppHandle& app);

}  // namespace shell
