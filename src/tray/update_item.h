// The update entry of the menus: a row for the tray, and the menu bar's update item kept in
// step with it.
#pragma once

#include "fw/app.h"
#include "updates/update_menu.h"

namespace shell {

// UI thread: gives the menu bar's update item the text and enabled state of the update row.
// Without a menu bar (no UpdateMenuItem registered) it does nothing.
void refresh_update_menu_item(const fw::AppHandle& app);

}  // namespace shell
