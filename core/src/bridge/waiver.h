// What the Bridge says a level of access lets the robot do on this computer, as its `waiver`
// command prints it, and the text the user agrees to.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

struct BridgeWaiver {
  std::string version;
  std::string label;
  std::string description;
  std::vector<std::string> points;
  std::optional<std::string> unsupported;  // present: this level is not available here

  friend bool operator==(const BridgeWaiver&, const BridgeWaiver&) = default;
};

inline constexpr std::string_view kWaiverNotDescribed = "The Bridge did not describe its waiver";

// A real waiver is a few hundred bytes; anything past this is not one, and would only cost
// time in the dialog's text layout.
inline constexpr std::size_t kMaxWaiverBytes = 64 * 1024;

// Reads exactly one JSON value (RFC 8259), object or array form, straight from the text:
// repeated keys are refused, unknown keys are skipped unread.
std::expected<BridgeWaiver, std::string> decode_bridge_waiver(std::string_view text);

// The command's output, trimmed of Unicode white space; every failure is the one text
// kWaiverNotDescribed.
std::expected<BridgeWaiver, std::string> parse_waiver(std::string_view output);

// The waiver dialog's message: label, description, one bullet per point.
std::string waiver_message(const BridgeWaiver& waiver);

}  // namespace bridge
