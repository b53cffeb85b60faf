#include "bridge/bridge_rows.h"

#include "state/shell.h"

namespace shell {

std::vector<tray::TrayMenuEntry> bridge_tray_rows(const fw::AppHandle& app) {
  // The Bridge is not supervised in this build: its section has no rows yet.
  auto control = lock_bridge_control(get_shell_state(app));
  return {};
}

}  // namespace shell
