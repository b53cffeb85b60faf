/*
 * Copies the text and enabled state of the first update row onto the menu bar's registered item,
 * after the update state's lock is released.
 */
#include "tray/update_item.h"

#include <string>
#include <variant>

#include "menus/app_menu.h"
#include "state/shell.h"

namespace shell {

namespace {

struct ItemLook {
  std::string text;
  bool enabled;
};

ItemLook look_of(const tray::TrayMenuEntry& row) {
  if (const auto* plain = std::get_if<tray::TrayItem>(&row)) return {plain->label, plain->command.has_value()};
  if (const auto* check = std::get_if<tray::TrayCheckItem>(&row)) return {check->label, true};
  // Any other row, such as a separator, has no label to show and nothing to click.
  return {"", false};
}

}  // namespace

void refresh_update_menu_item(const fw::AppHandle& app) {
  const auto* registered = app.try_state<UpdateMenuItem>();
  if (!registered || !registered->item) return;
  std::vector<tray::TrayMenuEntry> rows = updates::update_menu_item(*lock_update_state(get_shell_state(app)));
  // With no row to copy, the item keeps its last look.
  if (rows.empty()) return;
  // The id stays "app-update", so a click always starts the manual check.
  ItemLook look = look_of(rows.front());
  registered->item->set_text(std::move(look.text));
  registered->item->set_enabled(look.enabled);
}

}  // namespace shell
