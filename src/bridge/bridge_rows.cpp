/*
 * Turns the stored Bridge state and the configuration into tray menu rows.
 */
#include "bridge/bridge_rows.h"

#include "bridge/bridge_files.h"
#include "bridge/bridge_menu.h"
#include "state/shell.h"

namespace shell {

std::vector<tray::TrayMenuEntry> bridge_tray_rows(const fw::AppHandle& app) {
  // Copied, so the bridge lock is released before the configuration is read.
  bridge::BridgeState state = lock_bridge_control(get_shell_state(app))->bridge_state;
  return bridge::bridge_menu_items(state, read_bridge_config(), "PC");
}

}  // namespace shell
