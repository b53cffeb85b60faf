// What the Bridge keeps in its folder: its pairing configuration and its status record, and
// the reading of either file's text as one JSON value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json_nesting.h"

namespace bridge {

// The usable content of bridge.json. `token` and `deviceId` must be there but are not kept.
struct BridgeConfig {
  std::string server;
  std::string device_name = "This computer";
  std::string robot_name = "Your robot";
  std::string local_access = "off";  // "off", "full" or "terminal"

  friend bool operator==(const BridgeConfig&, const BridgeConfig&) = default;
};

// bridge-status.json of a running Bridge.
struct BridgeStatusFile {
  std::uint32_t pid = 0;
  bool service = false;
  std::optional<std::string> host;
  std::optional<std::vector<std::string>> missing_permissions;
  std::optional<std::string> permission_app;

  friend bool operator==(const BridgeStatusFile&, const BridgeStatusFile&) = default;
};

// Deeper nesting than this is refused before it is parsed: no file of the Bridge nests more
// than a few levels, but an unknown key may hold any value the reader takes.
inline constexpr std::size_t kMaxJsonDepth = text::kMaxJsonNesting;

// One JSON value from a whole file's text: valid UTF-8, no byte-order mark, only JSON white
// space after the value, a key given twice keeps its last value. None for anything else.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

std::optional<BridgeConfig> parse_bridge_config(const nlohmann::json& value);
std::optional<BridgeStatusFile> parse_bridge_status(const nlohmann::json& value);

}  // namespace bridge
