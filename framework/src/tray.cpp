#include "fw/tray.h"

#include <algorithm>
#include <cstring>
#include <cstdio>

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app_core.h"
#include "menu_native.h"

namespace fw {

std::expected<RgbaPixels, std::string> decode_png(std::span<const std::uint8_t> png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected("no PNG decoder");
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    return std::unexpected(std::string("the icon is no valid PNG: ") + (error ? error->message : "unknown error"));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (!decoded) return std::unexpected("the icon is no valid PNG");
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::unexpected("the icon has an unusual pixel format");
  RgbaPixels image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row_bytes * static_cast<std::size_t>(image.height));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * row_bytes, pixels + static_cast<std::size_t>(y) * stride,
                row_bytes);
  }
  return image;
}

namespace {

bool valid_tray_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// FNV-1a: names an icon file after its pixels, so a changed icon gets a new name (the desktop
// caches icons by name) and an unchanged one is written over itself.
std::uint64_t pixels_digest(const RgbaPixels& icon) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001b3ull; };
  for (int value : {icon.width, icon.height}) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(value >> shift));
  }
  for (std::uint8_t byte : icon.rgba) mix(byte);
  return hash;
}

struct IconFile {
  std::string folder;
  std::string name;  // without ".png"
};

// The app indicator hands the desktop an icon by name, so the pixels go into a PNG file in the
// user's private runtime folder.
std::expected<IconFile, std::string> write_icon_file(std::string_view tray_id, const RgbaPixels& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return std::unexpected("the tray icon's pixels do not match its size");
  }
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(pixels_digest(icon)));
  IconFile file{std::string(g_get_user_runtime_dir()) + "/tray-icons-" + std::string(tray_id),
                std::string(tray_id) + "-" + digest};
  if (g_mkdir_with_parents(file.folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot create the folder " + file.folder + ": " + g_strerror(errno));
  }
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gchar* png = nullptr;
  gsize png_size = 0;
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr)) {
    return std::unexpected(std::string("cannot encode the tray icon: ") + (error ? error->message : "unknown error"));
  }
  g_autofree gchar* owned_png = png;
  std::string path = file.folder + "/" + file.name + ".png";
  if (!g_file_set_contents(path.c_str(), owned_png, static_cast<gssize>(png_size), &error)) {
    return std::unexpected(std::string("cannot write the tray icon: ") + (error ? error->message : "unknown error"));
  }
  return file;
}

}  // namespace

Tray::Tray(Key, detail::AppCore& core, std::string id, std::string tooltip)
    : core_(core), id_(std::move(id)), tooltip_(std::move(tooltip)) {}

Tray::~Tray() {
  if (indicator_) {
    app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (native_menu_) g_object_unref(native_menu_);
}

void Tray::set_menu(std::shared_ptr<Menu> menu) {
  if (!menu) return;
  GtkWidget* native = detail::build_native_menu(core_, *menu, false, nullptr, nullptr);
  g_object_ref_sink(native);
  app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(native));
  if (native_menu_) {
    gtk_widget_destroy(GTK_WIDGET(native_menu_));
    g_object_unref(native_menu_);
  }
  native_menu_ = GTK_MENU(native);
  menu_ = std::move(menu);
}

void Tray::set_title(const std::optional<std::string>& title) {
  app_indicator_set_title(APP_INDICATOR(indicator_), title ? title->c_str() : nullptr);
}

std::optional<std::string> Tray::title() const {
  const char* title = app_indicator_get_title(APP_INDICATOR(indicator_));
  if (!title) return std::nullopt;
  return std::string(title);
}

std::string Tray::menu_object_path() const {
  std::string path_id = id_;
  std::ranges::replace(path_id, '-', '_');
  return "/org/ayatana/NotificationItem/" + path_id + "/Menu";
}

std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle& app, TrayOptions options) {
  if (!app.on_ui_thread()) return std::unexpected("tray icons are created on the UI thread");
  if (!valid_tray_id(options.id)) return std::unexpected("invalid tray icon id \"" + options.id + "\"");
  if (tray_by_id(app, options.id)) return std::unexpected("a tray icon with the id " + options.id + " exists already");
  auto icon = write_icon_file(options.id, options.icon);
  if (!icon) return std::unexpected(icon.error());

  auto& core = app.core();
  auto tray = std::make_shared<Tray>(Tray::Key{}, core, options.id, std::move(options.tooltip));
  // The icon goes by its absolute file name, which tray hosts accept as an icon name. A
  // separate icon folder is avoided: the library's fallback icon, used while no tray host
  // runs, reads past the end of the icon theme's folder list when it is given one.
  std::string icon_path = icon->folder + "/" + icon->name + ".png";
  AppIndicator* indicator =
      app_indicator_new(options.id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return std::unexpected("the tray icon could not be created");
  tray->indicator_ = G_OBJECT(indicator);
  tray->set_title(options.title);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  core.trays.push_back(tray);
  return tray;
}

std::shared_ptr<Tray> tray_by_id(const AppHandle& app, std::string_view id) {
  for (const auto& tray : app.core().trays) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

}  // namespace fw
