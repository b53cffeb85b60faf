// The Bridge's rows of the tray menu, placed after the agenda section.
#pragma once

#include <vector>

#include "fw/app.h"
#include "tray/tray_menu.h"

namespace shell {

// Takes the bridge lock while it reads the Bridge state; called with the agenda lock held.
std::vector<tray::TrayMenuEntry> bridge_tray_rows(const fw::AppHandle& app);

}  // namespace shell
