/*
 * Maps tray commands to menu ids and back, so a click that reports only an id can be turned into
 * its command. Both directions share one prefix and one table, which keeps them inverse to each
 * other.
 */
#include "tray/tray_menu.h"

#include <array>
#include <utility>

namespace tray {
namespace {

constexpr std::string_view open_prefix = "open:";

// A new FixedCommand needs a row here and a larger array size; without a row its id is empty and
// no id leads back to it.
constexpr std::array<std::pair<FixedCommand, std::string_view>, 8> fixed_ids{{
    {FixedCommand::agenda_refresh, "agenda-refresh"},
    {FixedCommand::show_window, "show-window"},
    {FixedCommand::toggle_login, "toggle-login"},
    {FixedCommand::quit_completely, "quit-completely"},
    {FixedCommand::check_updates, "check-updates"},
    {FixedCommand::bridge_set_up, "bridge-set-up"},
    {FixedCommand::bridge_pause, "bridge-pause"},
    {FixedCommand::bridge_resume, "bridge-resume"},
}};

std::string_view fixed_command_id(FixedCommand command) {
  for (const auto& [fixed, id] : fixed_ids) {
    if (fixed == command) return id;
  }
  return {};
}

}  // namespace

std::string tray_command_id(const TrayCommand& command) {
  if (const auto* open = std::get_if<OpenCommand>(&command)) {
    return std::string(open_prefix) + open->address;
  }
  return std::string(fixed_command_id(std::get<FixedCommand>(command)));
}

std::optional<TrayCommand> tray_command_from_id(std::string_view id) {
  // "open:/login" gives an open command for "/login"; the address is not checked here.
  if (id.starts_with(open_prefix)) return open_command(std::string(id.substr(open_prefix.size())));
  for (const auto& [fixed, fixed_id] : fixed_ids) {
    if (fixed_id == id) return fixed;
  }
  return std::nullopt;
}

std::optional<std::string> tray_entry_id(const TrayMenuEntry& entry, std::size_t position) {
  if (const auto* row = std::get_if<TrayItem>(&entry)) {
    if (row->command) return tray_command_id(*row->command);
    // The position keeps these ids distinct within one menu, and tray_command_from_id knows none
    // of them.
    return "row-" + std::to_string(position);
  }
  if (const auto* check = std::get_if<TrayCheckItem>(&entry))
    return tray_command_id(check->command);
  return std::nullopt;
}

}  // namespace tray
