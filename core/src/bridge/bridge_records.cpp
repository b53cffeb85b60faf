/*
 * Reads the Bridge's configuration and status from JSON, giving no value when the input is
 * unusable. Callers first turn text into a tree with parse_json_text, then pass it to the parser
 * for the record they expect. The configuration is picked out key by key and tolerates bad
 * optional values; the status goes through the shared record decoder and its shape table.
 */
#include "bridge/bridge_records.h"

#include "agenda/record_decoding.h"
#include "text/json_nesting.h"

namespace bridge {
namespace {

using agenda::Presence;


// An absent key, a value of another type and an empty string all give none, so callers need a
// single test.
std::optional<std::string> nonempty_text(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Gives the nested decoder a plain function name that the field table can take as a template
// argument.
agenda::Decoded<std::optional<std::vector<std::string>>> decode_optional_text_list(nlohmann::json&& value) {
  return agenda::decode_optional<agenda::decode_text_list>(std::move(value));
}

const agenda::RecordShape<BridgeStatusFile, 5> kStatusShape{
    "struct BridgeStatusFile",
    {{
        agenda::field<&BridgeStatusFile::pid, agenda::decode_u32>("pid", Presence::required),
        agenda::field<&BridgeStatusFile::service, agenda::decode_bool>("service", Presence::defaulted),
        agenda::field<&BridgeStatusFile::host, agenda::decode_optional_text>("host", Presence::defaulted),
        agenda::field<&BridgeStatusFile::missing_permissions, decode_optional_text_list>("missingPermissions",
                                                                                          Presence::defaulted),
        agenda::field<&BridgeStatusFile::permission_app, agenda::decode_optional_text>("permissionApp",
                                                                                       Presence::defaulted),
    }}};

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  // The parser would skip a byte-order mark; such a file is not one the Bridge writes.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Must come before the parse, so that deeply nested text is refused without building its tree.
  if (!text::json_nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  // The parser itself refuses anything but the four JSON white-space bytes after the value,
  // and strings that are not valid UTF-8.
  return value;
}

std::optional<BridgeConfig> parse_bridge_config(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto server = nonempty_text(value, "server");
  // The token and device id must be present, but they are only checked here and not copied into
  // the result.
  if (!server || !nonempty_text(value, "token") || !nonempty_text(value, "deviceId")) return std::nullopt;
  BridgeConfig config;
  config.server = std::move(*server);
  if (auto name = nonempty_text(value, "deviceName")) config.device_name = std::move(*name);
  if (auto name = nonempty_text(value, "robotName")) config.robot_name = std::move(*name);
  if (auto access = nonempty_text(value, "localAccess");
      access && (*access == "off" || *access == "full" || *access == "terminal")) {
    // An unknown access value does not reject the configuration; the field keeps its default, as
    // the names above do when absent or empty.
    config.local_access = std::move(*access);
  }
  return config;
}

std::optional<BridgeStatusFile> parse_bridge_status(const nlohmann::json& value) {
  // An array is let through too, because a record may also be written as its fields in order.
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  // The decoder consumes its input and `value` is const, so it works on a copy.
  auto decoded = agenda::decode_record(nlohmann::json(value), kStatusShape);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace bridge
