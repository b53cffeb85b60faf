// The notification-area (tray) icon: a StatusNotifierItem with an id, an icon, a title and a
// menu, exported on the session bus through the app indicator library. A click on an item of
// its menu reaches the application's menu-event callback like a click in the menu bar.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

struct TrayOptions {
  std::string id;  // names the icon on the bus; letters, digits, '-' and '_'
  RgbaPixels icon;
  std::string tooltip;
  std::optional<std::string> title;
};

class Tray {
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

  void set_title(const std::optional<std::string>& title);
  std::optional<std::string> title() const;
  // The tooltip is kept for the icon; the app indicator protocol has no tooltip of its own,
  // so desktops show the title in its place.
  void set_tooltip(std::string tooltip) { tooltip_ = std::move(tooltip); }
  const std::string& tooltip() const { return tooltip_; }

  // The bus path of the exported menu ("/org/ayatana/NotificationItem/<id>/Menu").
  std::string menu_object_path() const;

  // Only create_tray makes tray icons.
  class Key {
    friend std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle&, TrayOptions);
    Key() = default;
  };
  Tray(Key, detail::AppCore& core, std::string id, std::string tooltip);

 private:
  friend std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle&, TrayOptions);
  detail::AppCore& core_;
  std::string id_;
  std::string tooltip_;
  GObject* indicator_ = nullptr;  // AppIndicator, owned
  std::string icon_folder_;
  std::shared_ptr<Menu> menu_;
  GtkMenu* native_menu_ = nullptr;  // owned reference
};

// Creates the icon and registers it under its id; an id in use, an id with other characters
// or an icon that cannot be written for the desktop to read is an error.
std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle& app, TrayOptions options);
std::shared_ptr<Tray> tray_by_id(const AppHandle& app, std::string_view id);

}  // namespace fw
