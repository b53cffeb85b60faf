#include "app/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "fw/website_data.h"
#include "state/shell.h"
#include "tabs/tabs.h"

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

// FNV-1a: stable across builds, so an older running shell and a newer start agree.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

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

SingleInstance::Claim SingleInstance::claim(std::string_view identifier, const std::filesystem::path& data_folder,
                                            bool start_hidden) {
  Claim claim;
  SingleInstance& instance = claim.instance;
  instance.bus_name_ = instance_bus_name(identifier, data_folder);
  // The lock goes only into a folder that is really the user's own: never through a link in
  // place of the folder, never into another user's. Such a folder is reported once the toolkit
  // is up, where the website data is checked.
  if (!fw::make_private_folder(data_folder)) return claim;
  auto lock_path = data_folder / kLockName;
  instance.lock_ = fw::proc::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  // Without a lock file (a read-only folder) the shell still runs: refusing would leave the
  // user with no shell at all.
  if (!instance.lock_) return claim;
  while (::flock(instance.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return claim;
    claim.outcome = forward_request(instance.bus_name_, start_hidden) ? Outcome::HandedOver : Outcome::AlreadyRunning;
    return claim;
  }
  return claim;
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

}  // namespace shell
