/*
 * Plays the desktop's notification service on a private session bus and keeps what clients send.
 * Construction starts a dbus-daemon, points the environment at it, exports the notification object
 * and then claims its well-known name; a step that fails leaves its reason in `error_`. Incoming
 * calls append to `received_` under `mutex_`, and `received()` copies the list under the same
 * lock.
 */
#include "notification_recorder.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace notify_test {
namespace {

// GDBus checks incoming arguments against these signatures, so on_method_call unpacks them without
// testing types.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Reads the daemon's address line from its output pipe; a signal may interrupt the wait.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  // Reads single bytes up to the newline; end of file or an error returns what has come so far,
  // which is empty if the daemon printed nothing.
  for (;;) {
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || c == '\n') return line;
    line += c;
  }
}

// The daemon ends with the test, even when the test dies.
void end_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

NotificationRecorder::NotificationRecorder() {
  const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  gint out_fd = -1;
  // With --nofork the pid stays that of the daemon itself, and DO_NOT_REAP_CHILD leaves its exit
  // status for the destructor's waitpid. end_with_parent runs in the child before exec.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), end_with_parent, nullptr,
                                &daemon_pid_, nullptr, &out_fd, nullptr, nullptr)) {
    error_ = "dbus-daemon did not start";
    return;
  }
  g_autoptr(GError) error = nullptr;
  const std::string address = read_line(out_fd);
  close(out_fd);
  if (address.empty()) {
    error_ = "dbus-daemon gave no address";
    return;
  }
  // Affects only bus connections opened from now on: a shared session connection this process
  // already holds stays on its old bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    error_ = std::string("no connection to ") + address + ": " + (error ? error->message : "");
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{&NotificationRecorder::on_method_call, nullptr, nullptr, {}};
  // Calls arrive in the main context of the constructing thread, so a Notify is answered only
  // while that context runs.
  registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                    node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // The name is claimed after the object is registered, so whoever finds the name also finds the
  // object.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    error_ = std::string("RequestName failed: ") + (error ? error->message : "");
    return;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // With flag 4 a name already taken gives 3 (exists) instead of 2 (queued), so only 1 counts as
  // ownership.
  owned_ = registration_ != 0 && result == 1;  // primary owner
  if (!owned_) error_ = "the notification name is not ours";
}

NotificationRecorder::~NotificationRecorder() {
  // Goes first because the registration holds `this` as its user data.
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  if (connection_) g_object_unref(connection_);
  if (daemon_pid_ > 0) {
    kill(daemon_pid_, SIGTERM);
    waitpid(daemon_pid_, nullptr, 0);
    g_spawn_close_pid(daemon_pid_);
  }
}

std::vector<Notification> NotificationRecorder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void NotificationRecorder::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<NotificationRecorder*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const gchar* app = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // The `&s` strings point into `parameters` and are not freed here; null destinations skip the
    // unrecorded arguments.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                  nullptr);
    std::size_t id = 0;
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back({app, summary, body});
      // The new length serves as the id, so ids run 1, 2, 3 and are never 0; reading it under the
      // lock keeps them distinct.
      id = self->received_.size();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(id)));
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "tests", "1", "1.2"));
  } else {
    // CloseNotification gets an empty reply, and the recorded entry stays.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace notify_test
