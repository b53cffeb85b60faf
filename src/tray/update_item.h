// The update entry of the menus: a row for the tray, and the menu bar's update item kept in
// step with it.
#pragma once

#include <vector>

#include "fw/app.h"
#include "tray/tray_menu.h"
#include "updates/update_state.h"

namespace shell {

// Exactly one item row for the update state: the manual check while nothing runs, a disabled
// line while a check or a download runs.
std::vector<tray::TrayMenuEntry> update_menu_item(const updates::UpdateState& state);

// UI thread: gives the menu bar's update item the text and enabled state of the update row.
// Without a menu bar (no UpdateMenuItem registered) it does nothing.
void refresh_update_menu_item(const fw::AppHandle& app);

}  // namespace shell
