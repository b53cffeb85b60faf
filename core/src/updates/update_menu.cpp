/*
 * Maps the update phase to a single menu row, which carries the check_updates command only in
 * phases where no pass is running.
 */
#include "updates/update_menu.h"

#include <string>

namespace updates {

std::vector<tray::TrayMenuEntry> update_menu_item(const UpdateState& state) {
  switch (state.phase) {
    case UpdatePhase::Checking:
      return {tray::item("Checking for Updates\u2026")};
    case UpdatePhase::Downloading:
      return {tray::item("Downloading Brannowick " + state.version.value_or("") + "\u2026 " +
                         std::to_string(state.percent) + "%")};
    // Listed without a default label, so compiler switch warnings can point out a phase added
    // later.
    case UpdatePhase::Idle:
    case UpdatePhase::UpToDate:
    case UpdatePhase::Failed:
      break;
  }
  return {tray::item("Check for Updates\u2026", tray::FixedCommand::check_updates)};
}

}  // namespace updates
