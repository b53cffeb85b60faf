// The notification-area (tray) icon: a StatusNotifierItem of our own on the session bus, with
// an id, a name, an icon, a tooltip, a text beside the icon and a menu served over
// com.canonical.dbusmenu. A click on an item of its menu reaches the application's menu-event
// callback like a click in the menu bar. Everything here runs on the UI thread, and nothing
// here waits for the bus: the item is exported and registered with the desktop's tray host
// asynchronously, and again whenever a tray host appears.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "fw/app.h"
#include "fw/menu.h"

namespace fw {

// An image of `width` by `height` pixels, four bytes a pixel (red, green, blue, alpha), rows
// from the top without padding.
struct RgbaPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file's bytes; the error says why they are no PNG.
std::expected<RgbaPixels, std::string> decode_png(std::span<const std::uint8_t> png);

// Whether a tray host shows the icon: unknown until the bus has answered.
enum class TrayHost { unknown, present, absent };

struct TrayOptions {
  std::string id;  // names the icon on the bus; letters, digits, '-' and '_'
  RgbaPixels icon;
  std::string name;  // the item's title, which desktops show as its name
  std::string tooltip;
  std::optional<std::string> title;  // the text beside the icon, where the desktop shows one
  // Called on the UI thread whenever the host's state changes after creation; for `absent`,
  // with the reason in words.
  std::function<void(TrayHost, const std::string& why)> on_host_change;
};

class Tray : public std::enable_shared_from_this<Tray> {
 public:
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& id() const { return id_; }

  // Shows `menu` as the icon's menu, replacing the one before. The desktop's tray reads it
  // over the bus; the menu's items stay linked to the widgets, so later changes of a text or
  // a state show there too.
  void set_menu(std::shared_ptr<Menu> menu);
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  // The native menu shown now, or null before the first set_menu.
  GtkMenu* native_menu() const { return native_menu_; }

  // The text beside the icon (the indicator label that some desktops show); none or empty
  // shows nothing.
  void set_title(const std::optional<std::string>& title);
  std::optional<std::string> title() const { return title_; }
  // Exported as the item's ToolTip; the desktop is told when it changes.
  void set_tooltip(std::string tooltip);
  const std::string& tooltip() const { return tooltip_; }

  // The bus paths of the item and of its menu.
  std::string item_object_path() const;
  std::string menu_object_path() const;
  // The icon as a file name the host can load, or empty when no file could be written: the
  // item's pixels are exported with it either way.
  const std::string& icon_file() const { return icon_file_; }

  TrayHost host() const { return host_; }

  // Only create_tray makes tray icons.
  class Key {
    friend std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle&, TrayOptions);
    Key() = default;
  };
  Tray(Key, detail::AppCore& core, TrayOptions options, std::string icon_file);

 private:
  friend struct TrayBus;
  friend std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle&, TrayOptions);
  void connect();
  void set_host(TrayHost host, const std::string& why);
  void emit(const char* signal, GVariant* parameters);
  GVariant* property(std::string_view name) const;
  void publish_menu();

  detail::AppCore& core_;
  std::string id_;
  std::string name_;
  std::string tooltip_;
  std::optional<std::string> title_;
  std::function<void(TrayHost, const std::string&)> on_host_change_;
  std::string icon_file_;
  GVariant* icon_pixmap_ = nullptr;  // a(iiay), owned
  TrayHost host_ = TrayHost::unknown;

  GCancellable* cancellable_ = nullptr;  // owned; ends the bus look-up with the icon
  GDBusConnection* bus_ = nullptr;       // owned once the bus answered
  guint registration_ = 0;
  guint watcher_watch_ = 0;
  GObject* menu_server_ = nullptr;  // DbusmenuServer, owned
  std::shared_ptr<Menu> menu_;
  GtkMenu* native_menu_ = nullptr;  // owned reference
};

// Creates the icon and registers it under its id; an id in use or an id with other characters
// is an error. An icon file that cannot be written is none: the icon's pixels go over the bus.
std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle& app, TrayOptions options);
std::shared_ptr<Tray> tray_by_id(const AppHandle& app, std::string_view id);

}  // namespace fw
