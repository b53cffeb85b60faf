#include "app/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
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
// How long start-up waits for the session bus: to connect, and for each answer. A bus that
// accepts and never answers must not keep the shell from starting or a second start from
// ending; past the bound the lock's answer stands alone.
constexpr auto kBusBound = std::chrono::seconds(3);
constexpr int kBusCallMs = 3000;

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

struct Connecting {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  ~Connecting() {
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
  }
};

// A connection of start-up's own to the session bus; none when there is no bus or it did not
// answer within kBusBound. The connection is made on a thread of its own, which is left to
// finish by itself when the bus keeps it waiting: even the bus's greeting, which the library
// waits for without a time-out, then holds up nothing.
GDBusConnection* connect_session_bus() {
  auto job = std::make_shared<Connecting>();
  try {
    std::thread([job] {
      GDBusConnection* bus = nullptr;
      if (g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, job->cancellable, nullptr)) {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, job->cancellable, nullptr);
      }
      std::lock_guard lock(job->mutex);
      job->bus = bus;
      job->done = true;
      job->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock lock(job->mutex);
  if (!job->finished.wait_for(lock, kBusBound, [&] { return job->done; })) {
    g_cancellable_cancel(job->cancellable);
    std::fputs("shell: the session bus did not answer in time\n", stderr);
    return nullptr;
  }
  return std::exchange(job->bus, nullptr);
}

// Who has the instance's name now that this start asked for it.
enum class NameOwner { ThisStart, Another, Unknown };

NameOwner request_name(GDBusConnection* bus, const std::string& name) {
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallMs,
      nullptr, nullptr);
  if (!reply) return NameOwner::Unknown;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return NameOwner::ThisStart;
  if (answer == kExists) return NameOwner::Another;
  return NameOwner::Unknown;
}

// Asks the shell that owns `name` to open a window (or nothing, for a hidden start).
bool forward_request(GDBusConnection* bus, const std::string& name, bool start_hidden) {
  if (!bus) return false;
  auto deadline = std::chrono::steady_clock::now() + kForwardBound;
  for (;;) {
    g_autoptr(GError) call_error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, name.c_str(), kObjectPath, kInterface, "Open", g_variant_new("(b)", start_hidden), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, nullptr, &call_error);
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

enum class LockAnswer { Taken, Held, Unavailable };

// Takes the data folder's lock into `lock`; `why` says what kept it from being taken, when
// not another shell.
LockAnswer take_lock(const std::filesystem::path& data_folder, fw::proc::UniqueFd& lock, std::string& why) {
  // The lock goes only into a folder that is really the user's own: never through a link in
  // place of the folder, never into another user's. Such a folder is reported once the toolkit
  // is up, where the website data is checked.
  if (auto folder = fw::make_private_folder(data_folder); !folder) {
    why = folder.error();
    return LockAnswer::Unavailable;
  }
  auto lock_path = data_folder / kLockName;
  lock = fw::proc::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
  if (!lock) {
    why = lock_path.string() + ": " + std::strerror(errno);
    return LockAnswer::Unavailable;
  }
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockAnswer::Held;
    why = lock_path.string() + ": " + std::strerror(errno);
    lock.reset();
    return LockAnswer::Unavailable;
  }
  return LockAnswer::Taken;
}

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
  std::string why;
  switch (take_lock(data_folder, instance.lock_, why)) {
    case LockAnswer::Taken:
      return claim;
    case LockAnswer::Held: {
      g_autoptr(GDBusConnection) bus = connect_session_bus();
      claim.outcome = forward_request(bus, instance.bus_name_, start_hidden) ? Outcome::HandedOver : Outcome::AlreadyRunning;
      return claim;
    }
    case LockAnswer::Unavailable:
      break;
  }
  // Without the lock, the name on the bus is the only sign of another shell; it is taken now,
  // so that two starts cannot both find it free. The shell still runs without either (refusing
  // would leave the user with no shell at all), but then cannot know it is alone, so it leaves
  // the Bridge to a shell that does.
  claim.note = "the instance lock cannot be taken (" + why + ")";
  g_autoptr(GDBusConnection) bus = connect_session_bus();
  switch (bus ? request_name(bus, instance.bus_name_) : NameOwner::Unknown) {
    case NameOwner::ThisStart:
      instance.bus_ = static_cast<GDBusConnection*>(g_steal_pointer(&bus));
      break;
    case NameOwner::Another:
      claim.outcome = forward_request(bus, instance.bus_name_, start_hidden) ? Outcome::HandedOver : Outcome::AlreadyRunning;
      break;
    case NameOwner::Unknown:
      claim.outcome = Outcome::ServeWithoutBridge;
      claim.note += " and the session bus cannot tell whether Brannowick runs";
      break;
  }
  return claim;
}

void SingleInstance::serve(const fw::AppHandle& app) {
  // Lives as long as the process: the name is held until it ends.
  auto* served = new Served{app, g_dbus_node_info_new_for_xml(kIntrospection, nullptr)};
  if (bus_) {
    // The name is held already, on start-up's own connection, which now answers later starts.
    if (served->node) {
      g_dbus_connection_register_object(bus_, kObjectPath, served->node->interfaces[0], &kVtable, served, nullptr,
                                        nullptr);
    }
    return;
  }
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
