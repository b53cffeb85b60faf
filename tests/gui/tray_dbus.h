// Reading and clicking a tray menu the way a desktop's tray does: over the session bus, through
// the exported com.canonical.dbusmenu object, with the gdbus command-line tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace menus_test {

struct ExportedRow {
  int id = 0;                 // the menu's own number for the row, used to click it
  bool separator = false;
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::optional<int> toggle_state;  // check rows: 1 checked, 0 not
};

// The rows of the menu exported at `object_path` by this process, read with GetLayout; none
// when no layout could be read within a few seconds.
std::optional<std::vector<ExportedRow>> read_exported_menu(const std::string& object_path);

// A text property of the StatusNotifierItem at `item_path` (such as "IconName" or "Id").
std::optional<std::string> read_item_property(const std::string& item_path, const std::string& name);

// Sends the "clicked" event for the row `id`; false when the call failed.
bool click_exported_row(const std::string& object_path, int id);

}  // namespace menus_test
