/*
 * Builds the menu bar from short tables of entries, each either an item with the shell's own id or
 * a role the framework supplies. build_app_menu makes the update item first, builds the submenus,
 * joins them into a bar and sets it, then registers the update item as application state. Errors
 * are passed up as text from whichever step reported them. The application context must already be
 * registered, because the product name and version come from it.
 */
#include "menus/app_menu.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>

#include "context/app_context.h"
#include "context/app_context.h"

namespace shell {
namespace {

using fw::PredefinedRole;

// The views are copied into owned strings when the item is created, so they need to last only
// until then; the entries here use literals.
struct OwnItem {
  std::string_view id;
  std::string_view text;
  std::optional<std::string_view> accelerator;
};

using BarEntry = std::variant<OwnItem, PredefinedRole>;

// Writes the parsed parts back in their usual order: 1, 2, 3 with pre-release "rc.1" and metadata
// "b5" gives "1.2.3-rc.1+b5". An empty part drops its sign as well.
std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build_metadata.empty()) text += "+" + version.build_metadata;
  return text;
}

// The variant has just two alternatives, so once the role test fails, the std::get for OwnItem
// cannot throw.
std::expected<void, std::string> append_entry(fw::Menu& menu, const BarEntry& entry) {
  if (const auto* role = std::get_if<PredefinedRole>(&entry)) return menu.append(fw::predefined(*role));
  const auto& own = std::get<OwnItem>(entry);
  auto item = fw::MenuItem::create(std::string(own.id), std::string(own.text), true, own.accelerator);
  if (!item) return std::unexpected(item.error());
  return menu.append(*item);
}

// Entries appear in the order listed. If one fails, the half-built submenu is released with its
// pointer and only the error goes back.
std::expected<std::shared_ptr<fw::Submenu>, std::string> submenu(std::string text, std::initializer_list<BarEntry> entries,
                                                                 std::optional<std::string> id = std::nullopt) {
  auto menu = fw::Submenu::create(std::move(text), true, std::move(id));
  for (const auto& entry : entries) {
    if (auto appended = append_entry(*menu, entry); !appended) return std::unexpected(appended.error());
  }
  return menu;
}

// The update item comes from the caller because it is needed twice: here as a menu entry and later
// as application state. Both hold the same object, so a change made through the state shows in the
// menu.
std::expected<std::shared_ptr<fw::Submenu>, std::string> product_submenu(const std::string& product_name,
                                                                         const std::string& version,
                                                                         const std::shared_ptr<fw::MenuItem>& update) {
  auto menu = fw::Submenu::create(product_name);
  // The loop takes each entry by value, since elements of an initializer list are const and could
  // not be moved from directly.
  for (fw::MenuEntry entry : std::initializer_list<fw::MenuEntry>{
           fw::about_item({.version = version}), fw::separator_item(), update, fw::separator_item(),
           fw::predefined(PredefinedRole::Hide), fw::predefined(PredefinedRole::HideOthers),
           fw::predefined(PredefinedRole::ShowAll), fw::separator_item()}) {
    if (auto appended = menu->append(std::move(entry)); !appended) return std::unexpected(appended.error());
  }
  // Quit is an item with its own id rather than a predefined role, so choosing it is reported
  // under "quit" like the shell's other commands.
  if (auto quit = append_entry(*menu, OwnItem{"quit", "Quit Brannowick", "CmdOrCtrl+Q"}); !quit) {
    return std::unexpected(quit.error());
  }
  return menu;
}

}  // namespace

std::expected<void, std::string> build_app_menu(const fw::AppHandle& app) {
  auto update = fw::MenuItem::create("app-update", "Check for Updates\u2026", true);
  if (!update) return std::unexpected(update.error());
  const PackageDescription& package = app_context(app).package;

  // The submenus are all built before any result is looked at. The loop below then checks them in
  // bar order, so if both File and View failed, the error from File would be returned.
  std::expected<std::shared_ptr<fw::Submenu>, std::string> submenus[] = {
      product_submenu(package.name, version_text(package.version), *update),
      submenu("File", {OwnItem{"new-tab", "New Tab", "CmdOrCtrl+T"}, PredefinedRole::CloseWindow}),
      submenu("Edit", {PredefinedRole::Undo, PredefinedRole::Redo, PredefinedRole::Separator, PredefinedRole::Cut,
                       PredefinedRole::Copy, PredefinedRole::Paste, PredefinedRole::SelectAll}),
      submenu("Navigate", {OwnItem{"home", "Home", "CmdOrCtrl+Shift+H"},
                           OwnItem{"back", "Back", "CmdOrCtrl+["},
                           OwnItem{"forward", "Forward", "CmdOrCtrl+]"},
                           PredefinedRole::Separator,
                           OwnItem{"open-clipboard-link", "Open Link from Clipboard", "CmdOrCtrl+Shift+V"},
                           OwnItem{"copy-link", "Copy Current Link", "CmdOrCtrl+Shift+C"},
                           OwnItem{"open-in-browser", "Open in Browser", "CmdOrCtrl+Shift+O"}}),
      submenu("View", {OwnItem{"reload", "Reload", "CmdOrCtrl+R"},
                       OwnItem{"force-reload", "Force Reload", "CmdOrCtrl+Shift+R"},
                       OwnItem{"devtools", "Toggle Developer Tools", "Alt+CmdOrCtrl+I"},
                       PredefinedRole::Separator,
                       OwnItem{"zoom-reset", "Actual Size", "CmdOrCtrl+0"},
                       OwnItem{"zoom-in", "Zoom In", "CmdOrCtrl+="},
                       OwnItem{"zoom-out", "Zoom Out", "CmdOrCtrl+-"},
                       PredefinedRole::Separator,
                       PredefinedRole::Fullscreen}),
      submenu("Window", {PredefinedRole::Minimize, PredefinedRole::Maximize}, "window-menu"),
  };

  auto bar = std::make_shared<fw::Menu>();
  for (auto& built : submenus) {
    if (!built) return std::unexpected(built.error());
    if (auto appended = bar->append(std::move(*built)); !appended) return std::unexpected(appended.error());
  }
  // The bar is set only when complete, so a failure in the steps above leaves the application's
  // current menu untouched.
  if (auto set = fw::set_app_menu(app, bar); !set) return std::unexpected(set.error());
  // Registration comes last, so the update item is never found in the state while its bar has not
  // been set.
  app.manage(std::make_shared<UpdateMenuItem>(UpdateMenuItem{*update}));
  return {};
}

}  // namespace shell
