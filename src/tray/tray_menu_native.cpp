/*
 * Turns the tray's rows into a native menu: build_tray_menu passes each row and its index to
 * native_entry and appends the result in order, and the first failure returns its error instead of
 * a partly filled menu.
 */
#include "tray/tray_menu_native.h"

#include <variant>

namespace shell {
namespace {

std::expected<fw::MenuEntry, std::string> native_entry(const tray::TrayMenuEntry& row, std::size_t position) {
  // Separators must leave first: the id below is dereferenced unchecked, which holds only for
  // items and check items.
  if (std::holds_alternative<tray::TraySeparator>(row)) return fw::separator_item();
  // Items and check items always get an id: their command's, or "row-{position}".
  std::string id = *tray::tray_entry_id(row, position);
  std::expected<std::shared_ptr<fw::MenuItem>, std::string> item;
  if (const auto* check = std::get_if<tray::TrayCheckItem>(&row)) {
    item = fw::MenuItem::create_check(std::move(id), check->label, true, check->checked);
  } else {
    const auto& plain = std::get<tray::TrayItem>(row);
    // A row without a command still gets an item, greyed out, so it can serve as plain text.
    item = fw::MenuItem::create(std::move(id), plain.label, plain.command.has_value());
  }
  if (!item) return std::unexpected(item.error());
  return *item;
}

}  // namespace

std::expected<std::shared_ptr<fw::Menu>, std::string> build_tray_menu(const fw::AppHandle&,
                                                                      std::span<const tray::TrayMenuEntry> rows) {
  auto menu = std::make_shared<fw::Menu>();
  for (std::size_t position = 0; position < rows.size(); ++position) {
    auto entry = native_entry(rows[position], position);
    if (!entry) return std::unexpected(entry.error());
    if (auto appended = menu->append(std::move(*entry)); !appended) return std::unexpected(appended.error());
  }
  return menu;
}

}  // namespace shell
