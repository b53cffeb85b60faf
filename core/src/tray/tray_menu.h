// The tray menu as plain rows: what each contributor (agenda, Bridge, updates) returns and
// what the native menu is built from. Pure values; no toolkit types here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tray {

// The fixed actions of the tray menu, each with its own menu id (see tray_command_id).
enum class FixedCommand : std::uint8_t {
  agenda_refresh,
  show_window,
  toggle_login,
  quit_completely,
  check_updates,
  bridge_set_up,
  bridge_pause,
  bridge_resume,
};

// Open an address as a service link: a full address or a path such as "/login". The text is
// carried unchanged; the menu handler resolves and filters it.
struct OpenCommand {
  std::string address;
  bool operator==(const OpenCommand&) const = default;
};

using TrayCommand = std::variant<OpenCommand, FixedCommand>;

inline TrayCommand open_command(std::string address) { return OpenCommand{std::move(address)}; }

// A plain entry; enabled exactly when it has a command. Entries without a command are headings
// and information lines.
struct TrayItem {
  std::string label;
  std::optional<TrayCommand> command;
  bool operator==(const TrayItem&) const = default;
};

// An entry with a check mark; always enabled.
struct TrayCheckItem {
  std::string label;
  TrayCommand command;
  bool checked = false;
  bool operator==(const TrayCheckItem&) const = default;
};

struct TraySeparator {
  bool operator==(const TraySeparator&) const = default;
};

// One row of the tray menu. Rows and row lists compare by value, so the tray only replaces
// its native menu when something really changed.
using TrayMenuEntry = std::variant<TrayItem, TrayCheckItem, TraySeparator>;

inline TrayMenuEntry item(std::string label) { return TrayItem{std::move(label), std::nullopt}; }
inline TrayMenuEntry item(std::string label, TrayCommand command) {
  return TrayItem{std::move(label), std::move(command)};
}
inline TrayMenuEntry check_item(std::string label, TrayCommand command, bool checked) {
  return TrayCheckItem{std::move(label), std::move(command), checked};
}
inline TrayMenuEntry separator() { return TraySeparator{}; }

// The menu id of a command: "open:" followed by the address as it stands, or the fixed id
// ("agenda-refresh", "show-window", ...).
std::string tray_command_id(const TrayCommand& command);

// The command a clicked menu id stands for, comparing the whole id. Any id that begins with
// "open:" is an open command with the rest as its address (possibly empty). Ids that name
// nothing (such as the "row-n" ids of disabled rows) give none.
std::optional<TrayCommand> tray_command_from_id(std::string_view id);

// The id the native entry of the row at `position` (counted from 0 over the whole list,
// separators included) carries: the command's id, or "row-{position}" for an item without a
// command. Separators have no id.
std::optional<std::string> tray_entry_id(const TrayMenuEntry& entry, std::size_t position);

}  // namespace tray
