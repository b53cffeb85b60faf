// The Bridge section of the tray menu.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "bridge/bridge_records.h"
#include "bridge/bridge_state.h"
#include "tray/tray_menu.h"

namespace bridge {

// The rows for `state` (Unknown shows as NotIncluded: no rows at all); `word` names the
// computer in the labels ("PC").
std::vector<tray::TrayMenuEntry> bridge_menu_items(const BridgeState& state, const std::optional<BridgeConfig>& config,
                                                   std::string_view word);

}  // namespace bridge
