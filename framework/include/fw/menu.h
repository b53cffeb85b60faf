// Menus: a model of items, check items, the platform's predefined items and submenus, shown as
// the application's menu bar above every window or as a tray icon's menu. A click on an item of
// our own reaches the application's one menu-event callback with the item's id.
// Everything here runs on the UI thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtk/gtk.h>

#include "fw/app.h"

namespace fw {

class Window;

// A keyboard shortcut in GDK's terms: a key value and a set of modifier bits.
struct Accelerator {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads a shortcut such as "CmdOrCtrl+Shift+R" or "Alt+CmdOrCtrl+I": modifiers and one key
// joined by '+'. "CmdOrCtrl" (and "CommandOrControl") is the Ctrl key here. The key is a
// letter, a digit, a punctuation character ("CmdOrCtrl+[", "CmdOrCtrl+=", "CmdOrCtrl++"), or a
// named key (F1 to F24, Plus, Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End,
// PageUp, PageDown, Up, Down, Left, Right).
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// An item of the application's own, plain or with a check mark. Its id is what the menu-event
// callback receives; text, enabled state and check state may change later, and every shown
// copy of the item follows.
class MenuItem {
 public:
  static std::expected<std::shared_ptr<MenuItem>, std::string> create(
      std::string id, std::string text, bool enabled, std::optional<std::string_view> accelerator = {});
  static std::expected<std::shared_ptr<MenuItem>, std::string> create_check(
      std::string id, std::string text, bool enabled, bool checked,
      std::optional<std::string_view> accelerator = {});
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  bool is_enabled() const { return enabled_; }
  bool is_check() const { return check_; }
  bool is_checked() const { return checked_; }
  const std::optional<Accelerator>& accelerator() const { return accelerator_; }

  void set_text(std::string text);
  void set_enabled(bool enabled);
  void set_checked(bool checked);  // check items only

  // Only create and create_check make items.
  class Key {
    friend class MenuItem;
    Key() = default;
  };
  MenuItem(Key, std::string id, std::string text, bool enabled, bool check, bool checked,
           std::optional<Accelerator> accelerator);

 private:
  friend struct MenuItemWidgets;
  std::string id_;
  std::string text_;
  bool enabled_;
  bool check_;
  bool checked_;
  std::optional<Accelerator> accelerator_;
  std::vector<GtkWidget*> widgets_;  // shown copies, weakly referenced
};

// The platform's standard items. Their text, access key, shortcut and action are the
// platform's; none of them reaches the menu-event callback. Hide, HideOthers and ShowAll hide
// and show whole applications, which GTK has no notion of: they are left out when shown, as
// is a separator that would then double the one before it.
enum class PredefinedRole {
  About, Hide, HideOthers, ShowAll, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll,
  Fullscreen, Minimize, Maximize, Separator,
};

// What the About box shows besides the platform's defaults.
struct AboutMetadata {
  std::optional<std::string> version;
};

struct PredefinedItem {
  PredefinedRole role;
  AboutMetadata about;  // About only
};

inline PredefinedItem predefined(PredefinedRole role) { return {role, {}}; }
inline PredefinedItem separator_item() { return {PredefinedRole::Separator, {}}; }
inline PredefinedItem about_item(AboutMetadata about) { return {PredefinedRole::About, std::move(about)}; }

class Submenu;
using MenuEntry = std::variant<std::shared_ptr<MenuItem>, PredefinedItem, std::shared_ptr<Submenu>>;

// A list of entries: a menu bar, a tray menu, or (through Submenu) one level below either.
class Menu {
 public:
  std::expected<void, std::string> append(MenuEntry entry);
  const std::vector<MenuEntry>& entries() const { return entries_; }

 private:
  std::vector<MenuEntry> entries_;
};

// A titled entry that opens a menu of its own. Its id, when it has one, only names it: opening
// a submenu is no menu event.
class Submenu : public Menu {
 public:
  static std::shared_ptr<Submenu> create(std::string text, bool enabled = true,
                                         std::optional<std::string> id = std::nullopt);
  Submenu(std::string text, bool enabled, std::optional<std::string> id)
      : text_(std::move(text)), enabled_(enabled), id_(std::move(id)) {}

  const std::string& text() const { return text_; }
  bool is_enabled() const { return enabled_; }
  const std::optional<std::string>& id() const { return id_; }

 private:
  std::string text_;
  bool enabled_;
  std::optional<std::string> id_;
};

// Sets the application menu: shown as a menu bar at the top of every window, those open now and
// those created later; its shortcuts work in the window that shows it. A menu set before is
// released. Fails off the UI thread.
std::expected<void, std::string> set_app_menu(const AppHandle& app, std::shared_ptr<Menu> menu);
std::shared_ptr<Menu> app_menu(const AppHandle& app);

// The menu bar widget that `window` shows (a GtkMenuBar), or null.
GtkWidget* menu_bar_widget(const Window& window);
// The id a shown item of our own carries, or none (predefined items, separators, submenus).
std::optional<std::string> menu_widget_id(GtkWidget* widget);

}  // namespace fw
