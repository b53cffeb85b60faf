/*
 * Turns the Bridge's state into its rows of the tray menu: status lines, commands that fit the
 * state, and a closing separator. The configuration only supplies the robot's name and the access
 * label.
 */
#include "bridge/bridge_menu.h"

#include <string>

#include "agenda/text.h"

namespace bridge {
namespace {

// Counts characters, not bytes, and includes the ellipsis: a message of 61 characters keeps at
// most 59 and gains "…".
constexpr std::size_t kMessageLimit = 60;

std::string access_label(const std::optional<BridgeConfig>& config) {
  // Without a configuration there is no access level to name. Below, any value other than the two
  // tested, "off" included, gets the last label.
  if (!config) return "";
  if (config->local_access == "terminal") return "Files and terminal";
  if (config->local_access == "full") return "Full control";
  return "Brannowick only";
}

}  // namespace

std::vector<tray::TrayMenuEntry> bridge_menu_items(const BridgeState& state, const std::optional<BridgeConfig>& config,
                                                   std::string_view word_view) {
  using Kind = BridgeState::Kind;
  using tray::FixedCommand;
  const std::string robot = config ? config->robot_name : "Your robot";
  const std::string word(word_view);
  std::vector<tray::TrayMenuEntry> rows;
  switch (state.kind) {
    case Kind::Unknown:
    // Returning here skips the separator at the end, so a section without rows leaves no stray
    // line in the menu.
    case Kind::NotIncluded: return rows;
    case Kind::NotConnected:
      rows.push_back(tray::item("Let Your Robot Use This " + word + "…", FixedCommand::bridge_set_up));
      break;
    case Kind::Connecting: rows.push_back(tray::item("Connecting this " + word + "…")); break;
    case Kind::Running:
      rows.push_back(tray::item(robot + " can use this " + word + " · " + access_label(config)));
      rows.push_back(tray::item("Pause Robot on This " + word, FixedCommand::bridge_pause));
      break;
    case Kind::Paused:
      rows.push_back(tray::item(robot + " is paused on this " + word));
      rows.push_back(tray::item("Resume Robot", FixedCommand::bridge_resume));
      break;
    case Kind::External:
      rows.push_back(tray::item(robot + (state.service ? " runs in the background Bridge" : " runs in a terminal Bridge")));
      break;
    case Kind::Message:
      rows.push_back(tray::item(agenda::truncate_chars(state.message, kMessageLimit)));
      rows.push_back(tray::item("Start Robot Again", FixedCommand::bridge_resume));
      break;
  }
  rows.push_back(tray::separator());
  return rows;
}

}  // namespace bridge
