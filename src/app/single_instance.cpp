#include "app/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "fw/website_data.h"
#include "state/shell.h"
#include "tabs/tabs.h"
#include "text/fnv1a.h"

namespace shell {
namespace {

constexpr char kObjectPath[] = "/instance";
constexpr char kInterface[] = "org.brannowick.desktop.Instance";
constexpr char kLockName[] = "instance.lock";
// How long a later start looks for the first shell's name on the bus: the first may have taken
// the lock an instant ago and not own its name yet.
constexpr auto kForwardBound = std::chrono::seconds(10);

constexpr char kIntrospection[] =
    "<node><interface name='org.brannowick.desktop.Instance'>"
    "<method name='Open'><arg type='b' name='hidden' direction='in'/></method>"
    "</interface></node>";

// Stable across builds, so an older running shell and a newer start agree; the basis is the
// one the first releases used, which keeps the names they chose.
std::uint64_t stable_hash(std::string_view folder) { return text::fnv1a(folder, 1469598103934665603ull); }

std::filesystem::path absolute_folder(const std::filesystem::path& folder) {
  std::error_code error;
  auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  return error ? folder.lexically_normal() : absolute;
}

// Asks the shell that owns `name` to open a window (or nothing, for a hidden start).
bool forward_request(const std::string& name, bool start_hidden) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return false;
  auto deadline = std::chrono::steady_clock::now() + kForwardBound;
  for (;;) {
    g_autoptr(GError) call_error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, name.c_str(), kObjectPath, kInterface, "Open", g_variant_new("(b)", start_hidden), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &call_error);
    if (reply) return true;
    bool not_there_yet = g_error_matches(call_error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                         g_error_matches(call_error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                         g_error_matches(call_error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                         g_error_matches(call_error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    if (!not_there_yet || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct Served {
  fw::AppHandle app;
  GDBusNodeInfo* node = nullptr;
};

void handle_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer data) {
  auto* served = static_cast<Served*>(data);
  if (g_strcmp0(method, "Open") != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  gboolean hidden = FALSE;
  g_variant_get(parameters, "(b)", &hidden);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!hidden) show_tab(served->app);
}

const GDBusInterfaceVTable kVtable = {handle_method, nullptr, nullptr, {}};

}  // namespace

std::string instance_bus_name(std::string_view identifier, const std::filesystem::path& data_folder) {
  // Each element of a bus name: letters, digits, '_' and '-', not starting with a digit.
  std::string name;
  bool element_start = true;
  for (char c : identifier) {
    if (c == '.') {
      if (!element_start) name += '.';
      element_start = true;
      continue;
    }
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (element_start && c >= '0' && c <= '9') name += '_';
    name += allowed ? c : '_';
    element_start = false;
  }
  if (name.empty() || name.back() == '.') name += "shell";
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(stable_hash(absolute_folder(data_folder).string())));
  return name + ".Instance.h" + hash;
}

SingleInstance SingleInstance::claim(std::string_view identifier, const std::filesystem::path& data_folder,
                                     bool start_hidden) {
  SingleInstance instance;
  instance.bus_name_ = instance_bus_name(identifier, data_folder);
  // The lock goes only into a folder that is really the user's own: never through a link in
  // place of the folder, never into another user's. Such a folder is reported once the toolkit
  // is up, where the website data is checked.
  if (!fw::make_private_folder(data_folder)) return instance;
  auto lock_path = data_folder / kLockName;
  instance.lock_ = fw::proc::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  // Without a lock file (a read-only folder) the shell still runs: refusing would leave the
  // user with no shell at all.
  if (!instance.lock_) return instance;
  while (::flock(instance.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return instance;
    bool forwarded = forward_request(instance.bus_name_, start_hidden);
    if (!forwarded) {
      std::fprintf(stderr, "Brannowick is already running for %s\n", data_folder.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(0);
  }
  return instance;
}

void SingleInstance::serve(const fw::AppHandle& app) {
  // Lives as long as the process: the name is held until it ends.
  auto* served = new Served{app, g_dbus_node_info_new_for_xml(kIntrospection, nullptr)};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        auto* served = static_cast<Served*>(data);
        if (!served->node) return;
        g_dbus_connection_register_object(bus, kObjectPath, served->node->interfaces[0], &kVtable, served, nullptr,
                                          nullptr);
      },
      nullptr, nullptr, served, nullptr);
}

namespace {

struct ExitSignals {
  fw::AppHandle app;
};

gboolean on_exit_signal(gpointer data) {
  const fw::AppHandle& app = static_cast<ExitSignals*>(data)->app;
  bool quitting = get_shell_state(app).quit_state.lock()->closing_all;
  if (quitting) {
    app.exit(0);  // asked again while a page still holds the quit
  } else {
    app.emit_menu_event("quit-completely");
  }
  return G_SOURCE_CONTINUE;
}

#ifdef GDK_WINDOWING_X11
// The X server went away (it ended, or the connection broke). Xlib allows no return from here
// and the toolkit can do nothing more, so no page can be asked whether it may be left: the
// shell ends at once, as a finished Quit would, with 0. The keeper sees the shell's end of its
// socket close and ends the Bridge's whole tree by itself; nothing here may wait or lock.
int on_display_lost(Display*) {
  std::fputs("shell: the display went away; ending\n", stderr);
  ::_exit(0);
}
#endif

}  // namespace

void install_exit_signals(const fw::AppHandle& app) {
  auto* signals = new ExitSignals{app};  // lives as long as the process
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, signals);
  if (GdkDisplay* display = gdk_display_get_default()) {
    // A display closed in an orderly way: the loop ends, and the Bridge is stopped on the way.
    g_signal_connect(display, "closed", G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer data) {
                       static_cast<ExitSignals*>(data)->app.exit(0);
                     }),
                     signals);
#ifdef GDK_WINDOWING_X11
    // The toolkit's own handler of a lost X connection ends the process with 1.
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_display_lost);
#endif
  }
}

}  // namespace shell
