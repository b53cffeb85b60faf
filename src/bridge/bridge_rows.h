// The Bridge section of the tray menu, as the tray rebuild asks for it.
#pragma once

#include <vector>

#include "fw/app.h"
#include "tray/tray_menu.h"

namespace shell {

// UI thread, inside the tray rebuild (which holds the agenda lock): the rows for the current
// Bridge state and configuration; none while the state is unknown or no Bridge is included.
std::vector<tray::TrayMenuEntry> bridge_tray_rows(const fw::AppHandle& app);

}  // namespace shell
