/*
 * Shows an icon with a menu in the desktop's tray, over D-Bus with the StatusNotifierItem
 * protocol. create_tray checks the options, writes the icon file, builds the Tray and starts an
 * asynchronous chain: get the session bus, export the item and its menu, watch for the tray host,
 * register with it. From then on the host pulls what it shows through property reads, and signals
 * tell it that a value changed. The fields hold the current state throughout, so changes made
 * before the bus answers are served later. Callbacks carry weak references, so the chain ends
 * quietly once the icon is gone.
 */
#include "fw/tray.h"

#include <algorithm>
#include <cstring>
#include <cstdio>

#include <glib/gstdio.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include "app_core.h"
#include "menu_native.h"
#include "text/fnv1a.h"

namespace fw {

// Decodes to tightly packed 8-bit RGBA, four bytes a pixel with no padding between rows, which is
// the layout create_tray checks for and the icon helpers below rely on.
std::expected<RgbaPixels, std::string> decode_png(std::span<const std::uint8_t> png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected("no PNG decoder");
  g_autoptr(GError) error = nullptr;
  // Closing the loader is part of decoding: data that ends too early may only be reported there.
  // If the write fails, the close is skipped and the write's error is the one told.
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    return std::unexpected(std::string("the icon is no valid PNG: ") + (error ? error->message : "unknown error"));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (!decoded) return std::unexpected("the icon is no valid PNG");
  // Makes a new pixbuf that has four channels whether or not the PNG had alpha, so the row size
  // below holds for both. FALSE means that no colour is turned transparent.
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::unexpected("the icon has an unusual pixel format");
  RgbaPixels image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  auto row_bytes = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row_bytes * static_cast<std::size_t>(image.height));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  // Copied row by row because the pixbuf may pad its rows: the source advances by the stride, the
  // target by width * 4. Only row_bytes are read, as the last row need not have its padding.
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * row_bytes, pixels + static_cast<std::size_t>(y) * stride,
                row_bytes);
  }
  return image;
}

namespace {

// The id becomes part of a folder name, a file name and a D-Bus object path, so separators and
// dots are refused, as is anything outside ASCII. The empty check is needed because all_of holds
// for an empty string.
bool valid_tray_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Names an icon file after its pixels, so a changed icon gets a new name (the desktop caches
// icons by name) and an unchanged one is written over itself.
std::uint64_t pixels_digest(const RgbaPixels& icon) {
  text::Fnv1a hash;
  // The size is hashed too, so that images with the same bytes but another shape, such as 2x8 and
  // 4x4, are told apart. Each number goes in lowest byte first: 258 gives 2, 1, 0, 0.
  for (int value : {icon.width, icon.height}) {
    for (int shift = 0; shift < 32; shift += 8) hash.add(static_cast<std::uint8_t>(value >> shift));
  }
  for (std::uint8_t byte : icon.rgba) hash.add(byte);
  return hash.value();
}

// The PNG for hosts that load the icon by file name, in the first folder that takes it: the
// user's private runtime folder, else the cache folder. A read-only home or a missing runtime
// folder leaves no file at all, which is no failure: the pixels go over the bus as well.
std::string write_icon_file(std::string_view tray_id, const RgbaPixels& icon) {
  // Sixteen hex digits for the 64-bit hash, padded with zeros, and the closing null.
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(pixels_digest(icon)));
  const std::string name = std::string(tray_id) + "-" + digest + ".png";
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gchar* png = nullptr;
  gsize png_size = 0;
  // On success the buffer is GLib's to free, which owned_png does on each return below.
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr)) return "";
  g_autofree gchar* owned_png = png;
  for (const char* base : {g_get_user_runtime_dir(), g_get_user_cache_dir()}) {
    // A folder that is unset, cannot be made or does not take the file only moves the search on to
    // the next one.
    if (!base || !*base) continue;
    std::string folder = std::string(base) + "/tray-icons-" + std::string(tray_id);
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) continue;
    std::string path = folder + "/" + name;
    // GLib writes a temporary file and renames it into place, so a host reading the same name does
    // not see a half-written icon.
    if (g_file_set_contents(path.c_str(), owned_png, static_cast<gssize>(png_size), nullptr)) return path;
  }
  return "";
}

// IconPixmap: the image as the protocol has it, 32-bit ARGB in network byte order.
GVariant* icon_pixmap(const RgbaPixels& icon) {
  std::vector<std::uint8_t> argb(icon.rgba.size());
  // Moves alpha to the front of each pixel: the bytes 10, 20, 30, 255 become 255, 10, 20, 30.
  // Working on single bytes gives network order on any machine.
  for (std::size_t at = 0; at + 3 < icon.rgba.size(); at += 4) {
    argb[at] = icon.rgba[at + 3];
    argb[at + 1] = icon.rgba[at];
    argb[at + 2] = icon.rgba[at + 1];
    argb[at + 3] = icon.rgba[at + 2];
  }
  // The variant copies the bytes, so the local vector may go at the end of the function.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* entry = g_variant_new("(ii@ay)", icon.width, icon.height, bytes);
  return g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1));
}

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Registering is a call into the tray host: it gets this long before the host counts as absent.
constexpr int kRegisterTimeoutMs = 10'000;

// The contract with the host. Each property listed here has a branch in Tray::property that
// returns the type given, so a new one has to be added in both places. All are read-only, which is
// why the vtable in bus_ready has no setter.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once, at the first call. The interface returned points into this node, so the node must
  // not be freed while an icon is registered.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);  // kept for the process
  return node ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

using TrayRef = std::weak_ptr<Tray>;

// Frees the references given to the object registration and the name watch, which may call back
// many times. One-shot callbacks free their own through a unique_ptr.
void free_tray_ref(gpointer data) { delete static_cast<TrayRef*>(data); }

}  // namespace

// The bus side of the icon: callbacks that find the icon again through a weak reference, since
// the bus may answer after the icon is gone.
struct TrayBus {
  static void method_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer) {
    // The item is a menu (ItemIsMenu): the host opens it on any click, and the icon has no
    // action of its own to run.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                                gpointer data) {
    // Holding the strong reference keeps the icon alive while the property is read.
    auto tray = static_cast<TrayRef*>(data)->lock();
    GVariant* value = tray ? tray->property(name) : nullptr;
    // GDBus needs an error set whenever no value is returned; a vanished icon is answered the same
    // way as an unknown name.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  // Runs once for each registration call, also when it was cancelled or timed out, so the
  // reference is freed on every path. The call is finished before the icon is looked up, since the
  // reply must be collected even if the icon is gone.
  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TrayRef> ref(static_cast<TrayRef*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto tray = ref->lock();
    if (!tray) return;
    if (reply) {
      tray->set_host(TrayHost::present, "");
    } else {
      g_dbus_error_strip_remote_error(error);
      tray->set_host(TrayHost::absent, std::string("the tray host did not take the icon: ") +
                                           (error && error->message ? error->message : "unknown error"));
    }
  }

  // Runs when the watcher is already there at the start and again whenever it comes back, so a
  // restarted tray host gets the icon registered anew.
  static void watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto tray = static_cast<TrayRef*>(data)->lock();
    if (!tray) return;
    const std::string path = tray->item_object_path();
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs,
                           tray->cancellable_, registered, new TrayRef(tray));
  }

  // Also runs right after the watch starts if nobody owns the name, so a desktop without a tray
  // host is reported and not waited for.
  static void watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto tray = static_cast<TrayRef*>(data)->lock();
    if (tray) tray->set_host(TrayHost::absent, "no tray host runs on the session bus (no StatusNotifierWatcher)");
  }

  static void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TrayRef> ref(static_cast<TrayRef*>(data));
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    auto tray = ref->lock();
    if (!tray) {
      // The finish call handed over a reference to the connection; with no Tray to keep it, it is
      // dropped here.
      if (bus) g_object_unref(bus);
      return;
    }
    if (!bus) {
      tray->set_host(TrayHost::absent, std::string("there is no session bus: ") +
                                           (error && error->message ? error->message : "unknown error"));
      return;
    }
    // The Tray takes over the reference and releases it in its destructor.
    tray->bus_ = bus;
    static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
    const std::string path = tray->item_object_path();
    // The object is exported before the watch below can lead to a registration, so the host finds
    // the item as soon as it is told the path.
    tray->registration_ = g_dbus_connection_register_object(bus, path.c_str(), item_interface(), &vtable,
                                                            new TrayRef(tray), free_tray_ref, nullptr);
    tray->menu_server_ = G_OBJECT(dbusmenu_server_new(tray->menu_object_path().c_str()));
    // Publishes a menu that was set while the bus was still being fetched; without one this does
    // nothing.
    tray->publish_menu();
    tray->watcher_watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                          watcher_appeared, watcher_vanished, new TrayRef(tray),
                                                          free_tray_ref);
  }
};

// Only fills the fields and touches no bus. The options are moved member by member, so the icon's
// pixels are still there for the last initializer.
Tray::Tray(Key, detail::AppCore& core, TrayOptions options, std::string icon_file)
    : core_(core),
      id_(std::move(options.id)),
      name_(std::move(options.name)),
      tooltip_(std::move(options.tooltip)),
      title_(std::move(options.title)),
      on_host_change_(std::move(options.on_host_change)),
      icon_file_(std::move(icon_file)),
      icon_pixmap_(icon_pixmap(options.icon)) {}

Tray::~Tray() {
  if (cancellable_) {
    // Pending bus calls end early with an error. Their callbacks still run later, find the weak
    // reference empty and free it.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  // The watch and the registration go before the connection they belong to is released.
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  if (menu_server_) g_object_unref(menu_server_);
  if (bus_) g_object_unref(bus_);
  if (native_menu_) {
    gtk_widget_destroy(GTK_WIDGET(native_menu_));
    g_object_unref(native_menu_);
  }
  if (icon_pixmap_) g_variant_unref(icon_pixmap_);
}

// Separate from the constructor because weak_from_this works only once a shared_ptr owns the
// object. The answer comes through the main loop, not from inside this call.
void Tray::connect() {
  cancellable_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, TrayBus::bus_ready, new TrayRef(weak_from_this()));
}

void Tray::set_host(TrayHost host, const std::string& why) {
  // Only a change of state is told: a second failure with another reason, while the host is absent
  // already, does not reach the callback.
  if (host == host_) return;
  host_ = host;
  if (on_host_change_) on_host_change_(host, why);
}

void Tray::emit(const char* signal, GVariant* parameters) {
  if (!bus_ || !registration_) {
    // The parameters arrive floating, and emitting would have consumed them. Taking and dropping
    // the reference frees them here. The lost signal does no harm, as the host reads the current
    // values once it knows the item.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  const std::string path = item_object_path();
  g_dbus_connection_emit_signal(bus_, nullptr, path.c_str(), kItemInterface, signal, parameters, nullptr);
}

// Gives the caller a value it must consume, floating or with a reference of its own, and null for
// an unknown name.
GVariant* Tray::property(std::string_view name) const {
  auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
  auto no_pixmap = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (name == "Category") return text("ApplicationStatus");
  if (name == "Id") return text(id_);
  // The protocol's Title is the icon's name; the text in title_ goes out as XAyatanaLabel below.
  if (name == "Title") return text(name_);
  if (name == "Status") return text("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return text(icon_file_);
  // GDBus drops one reference for each value returned, so the cached image needs an extra one to
  // outlive the read.
  if (name == "IconPixmap") return g_variant_ref(icon_pixmap_);
  if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName" || name == "XAyatanaLabelGuide") {
    return text("");
  }
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmap();
  if (name == "ToolTip") {
    // No icon of its own; the text as the tooltip's title, which every host shows.
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), tooltip_.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (name == "Menu") return g_variant_new_object_path(menu_object_path().c_str());
  if (name == "XAyatanaLabel") return text(title_.value_or(""));
  return nullptr;
}

void Tray::publish_menu() {
  // Called by both bus_ready and set_menu, in either order: whichever comes second finds the
  // server and the menu present and publishes.
  if (!menu_server_ || !native_menu_) return;
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(GTK_WIDGET(native_menu_));
  if (!root) return;
  dbusmenu_server_set_root(DBUSMENU_SERVER(menu_server_), root);
  g_object_unref(root);
}

// Replaces the whole menu; a null pointer leaves the current one in place.
void Tray::set_menu(std::shared_ptr<Menu> menu) {
  if (!menu) return;
  GtkWidget* native = detail::build_native_menu(core_, *menu, false, nullptr, nullptr);
  // Takes ownership of the floating widget, which no parent holds; the reference is given back
  // when the menu is replaced or the Tray ends.
  g_object_ref_sink(native);
  GtkMenu* old = std::exchange(native_menu_, GTK_MENU(native));
  menu_ = std::move(menu);
  publish_menu();
  // The old widgets are destroyed only after the new menu is published, so the exported menu is
  // not left standing on destroyed ones.
  if (old) {
    gtk_widget_destroy(GTK_WIDGET(old));
    g_object_unref(old);
  }
}

void Tray::set_title(const std::optional<std::string>& title) {
  // No title and an empty title count as different here, though both are sent as an empty label.
  if (title == title_) return;
  title_ = title;
  emit("XAyatanaNewLabel", g_variant_new("(ss)", title_.value_or("").c_str(), ""));
}

void Tray::set_tooltip(std::string tooltip) {
  if (tooltip == tooltip_) return;
  tooltip_ = std::move(tooltip);
  // The signal carries no text: it tells the host to read the ToolTip property again, so the field
  // must be set first.
  emit("NewToolTip", nullptr);
}

std::string Tray::item_object_path() const {
  std::string path_id = id_;
  // D-Bus object paths allow letters, digits and underscores but no hyphen, so the id my-app is
  // served at /StatusNotifierItem/my_app.
  std::ranges::replace(path_id, '-', '_');
  return "/StatusNotifierItem/" + path_id;
}

std::string Tray::menu_object_path() const { return item_object_path() + "/Menu"; }

std::expected<std::shared_ptr<Tray>, std::string> create_tray(const AppHandle& app, TrayOptions options) {
  if (!app.on_ui_thread()) return std::unexpected("tray icons are created on the UI thread");
  if (!valid_tray_id(options.id)) return std::unexpected("invalid tray icon id \"" + options.id + "\"");
  if (tray_by_id(app, options.id)) return std::unexpected("a tray icon with the id " + options.id + " exists already");
  const RgbaPixels& icon = options.icon;
  // The factors are widened before multiplying, so large sizes do not overflow int. A 22x22 icon
  // needs exactly 1936 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return std::unexpected("the tray icon's pixels do not match its size");
  }
  // Must come before the options are moved, since icon refers into them.
  std::string icon_file = write_icon_file(options.id, icon);
  auto& core = app.core();
  auto tray = std::make_shared<Tray>(Tray::Key{}, core, std::move(options), std::move(icon_file));
  tray->connect();
  // The core's list shares ownership, so the icon stays even if the caller drops the returned
  // pointer, and tray_by_id can find it.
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
