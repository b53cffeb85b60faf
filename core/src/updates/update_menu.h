// The update entry of the menus, from the update state.
#pragma once

#include <vector>

#include "tray/tray_menu.h"
#include "updates/update_state.h"

namespace updates {

// Exactly one item row: the manual check while nothing runs, a disabled line while a check or a
// download runs.
std::vector<tray::TrayMenuEntry> update_menu_item(const UpdateState& state);

}  // namespace updates
