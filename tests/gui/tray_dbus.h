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
// when no layout could be read within 30 seconds (a bound for a loaded machine).
std::optional<std::vector<ExportedRow>> read_exported_menu(const std::string& object_path);

// A text or object-path property of the StatusNotifierItem at `item_path` (such as "IconName",
// "Id" or "Menu").
std::optional<std::string> read_item_property(const std::string& item_path, const std::string& name);

// The StatusNotifierItem's tooltip as a desktop reads it: the title of its ToolTip property.
std::optional<std::string> read_item_tooltip(const std::string& item_path);

// The sizes of the images in the item's IconPixmap property, with whether each one's bytes
// fill width by height pixels of four bytes.
struct PixmapSize {
  int width = 0;
  int height = 0;
  bool complete = false;
};
std::optional<std::vector<PixmapSize>> read_item_pixmaps(const std::string& item_path);

// This process's name on the session bus, where its tray is exported.
std::string own_bus_name();

// Sends the "clicked" event for the row `id`; false when the call failed.
bool click_exported_row(const std::string& object_path, int id);

}  // namespace menus_test
