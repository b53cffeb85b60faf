// libFuzzer target: any bytes as the content of bridge.json or bridge-status.json, and as the
// tail of the Bridge's log. Nothing may crash, hang or grow without bound; a record read back
// must satisfy what its readers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/bridge_menu.h"
#include "bridge/bridge_records.h"
#include "bridge/bridge_text.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = bridge::parse_json_text(text)) {
    if (auto config = bridge::parse_bridge_config(*value)) {
      if (config->server.empty() || config->robot_name.empty()) std::abort();
      if (config->local_access != "off" && config->local_access != "full" && config->local_access != "terminal") {
        std::abort();
      }
      auto rows = bridge::bridge_menu_items(bridge::state_of(bridge::BridgeState::Kind::Running), config, "PC");
      if (rows.size() != 3) std::abort();
    }
    (void)bridge::parse_bridge_status(*value);
  }
  if (text::is_valid_utf8(text)) {
    auto notice = bridge::log_notice(text);
    if (notice.empty() || !text::is_valid_utf8(notice)) std::abort();
    auto rows = bridge::bridge_menu_items(bridge::message_state(notice), std::nullopt, "PC");
    if (!text::is_valid_utf8(std::get<tray::TrayItem>(rows.front()).label)) std::abort();
  }
  return 0;
}
