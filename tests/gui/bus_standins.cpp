#include "bus_standins.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <utility>

namespace bus_test {

// ---- PrivateBus ----

PrivateBus::PrivateBus() {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file; two buses in one process would share it.
  config_ = std::filesystem::temp_directory_path() / ("standin-bus-" + std::to_string(::getpid()) + ".conf");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon is started to read it.
  std::ofstream(config_) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                            "</policy></busconfig>\n";
  std::string config_arg = "--config-file=" + config_.string();
  const char* argv[] = {"dbus-daemon", "--nofork", "--print-address=1", config_arg.c_str(), nullptr};
  daemon_ = g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                              nullptr);
  // Without a daemon address_ stays empty, which use() turns into false.
  if (!daemon_) return;
  GInputStream* out = g_subprocess_get_stdout_pipe(daemon_);
  char line[512] = {};
  gsize got = 0;
  // The address is the daemon's first line.
  while (got < sizeof line - 1) {
    // Reading one byte at a time blocks until the daemon has printed its address, and stops at the
    // newline instead of waiting to fill a buffer. At most 511 bytes are taken, leaving room for
    // the terminator.
    gssize n = g_input_stream_read(out, line + got, 1, nullptr, nullptr);
    if (n <= 0 || line[got] == '\n') break;
    got += static_cast<gsize>(n);
  }
  // Overwrites the newline, which was read into this position but not counted.
  line[got] = 0;
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (daemon_) g_subprocess_force_exit(daemon_);
  g_clear_object(&daemon_);
  g_clear_object(&shared_);
  std::filesystem::remove(config_);
}

bool PrivateBus::use() {
  if (address_.empty()) return false;
  // Has to come before g_bus_get_sync, which looks the session address up in the environment.
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  // The process's shared connection to this bus would end the process when the bus goes away
  // at the end of the test, before the shell using it is torn down.
  shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!shared_) return false;
  g_dbus_connection_set_exit_on_close(shared_, FALSE);
  return true;
}

// ---- BusPeer ----

BusPeer::~BusPeer() { stop(); }

// Returns true once the peer owns `name`. On false from the thread, because it could not connect
// or the name was taken, the thread still runs its loop until stop().
bool BusPeer::start(const std::string& name) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return false;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<bool> ready;
  auto started = ready.get_future();
  // The address is copied because getenv's pointer may not survive a later setenv. The lambda is
  // mutable so that it can fulfil the promise moved into it.
  thread_ = std::thread([this, address = std::string(address), name, ready = std::move(ready)]() mutable {
    // GDBus delivers an object's calls to the context that is thread-default when the object is
    // registered, so this must precede serve(); it is what brings the handlers onto this thread.
    g_main_context_push_thread_default(context_);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    if (bus_) {
      // Objects are registered before the name is requested, so a client that sees the name appear
      // also finds the object behind it.
      serve(bus_);
      // 4: take the name only if nobody has it; the answer 1 says we are its owner.
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // Stays 0 when the call fails, so a missing reply counts as not owning the name.
      guint32 answer = 0;
      if (reply) g_variant_get(reply, "(u)", &answer);
      owned = answer == 1;
    }
    ready.set_value(owned);
    g_main_loop_run(loop_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_clear_object(&bus_);
    }
    g_main_context_pop_thread_default(context_);
  });
  return started.get();
}

// Hands `job` to the peer's context and blocks until it has finished, so the job may refer to the
// caller's locals. Does nothing if the peer was not started; the job gets a null connection if the
// peer could not connect.
void BusPeer::run(const std::function<void(GDBusConnection*)>& job) {
  if (!thread_.joinable()) return;
  struct Job {
    std::function<void(GDBusConnection*)> job;
    GDBusConnection* bus;
    std::promise<void> done;
  };
  auto* posted = new Job{job, bus_, {}};
  // The future is taken before posting, because the Job may already be deleted by the time the
  // caller waits.
  auto done = posted->done.get_future();
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto& posted = *static_cast<Job*>(data);
        posted.job(posted.bus);
        posted.done.set_value();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Job*>(data); });
  done.wait();
}

// Can be called repeatedly: after the first call the thread is no longer joinable and the pointers
// are null. Derived destructors call it themselves because the handlers use derived members, which
// are already gone when ~BusPeer runs.
void BusPeer::stop() {
  if (thread_.joinable()) {
    g_main_context_invoke(
        context_,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // Released after the join, since the thread uses both until it ends.
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
}

// ---- NotificationServer ----

NotificationServer::NotificationServer(Mode mode, std::vector<std::string> capabilities)
    : mode_(mode), capabilities_(std::move(capabilities)) {}

// Affects calls that arrive from now on; those already held stay held until answer_held().
void NotificationServer::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

NotificationServer::~NotificationServer() {
  // Ends the peer's thread first, so no handler can add to unanswered_ while it is walked here
  // without the lock.
  stop();
  for (auto* invocation : unanswered_) g_object_unref(invocation);
}

void NotificationServer::answer_held() {
  std::lock_guard lock(mutex_);
  // Each held call has two references: the one its answer takes, and the server's own.
  for (auto* invocation : std::exchange(unanswered_, {})) {
    const std::string method = g_dbus_method_invocation_get_method_name(invocation);
    if (method == "GetCapabilities") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : capabilities_) g_variant_builder_add(&list, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (method == "Notify") {
      // A held Notify gets the fixed id 1 and is not added to shown_, so shown() does not list it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    g_object_unref(invocation);
  }
}

std::vector<NotificationServer::Shown> NotificationServer::shown() {
  std::lock_guard lock(mutex_);
  return shown_;
}

// Counts the calls that reached the handler, including held and refused ones.
int NotificationServer::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void NotificationServer::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& server = *static_cast<NotificationServer*>(data);
  std::lock_guard lock(server.mutex_);
  ++server.calls_;
  // Checked before the method name, so in this mode even GetCapabilities goes unanswered. The
  // extra reference keeps the invocation for answer_held(). Mode::refuses, by contrast, turns down
  // Notify alone.
  if (server.mode_ == Mode::hangs) {
    server.unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    return;
  }
  const std::string name = method;
  if (name == "Notify" && server.mode_ == Mode::refuses) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not now");
    return;
  }
  if (name == "GetCapabilities") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& capability : server.capabilities_) g_variant_builder_add(&list, "s", capability.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  } else if (name == "Notify") {
    const char* summary = nullptr;
    const char* body = nullptr;
    // Arguments 3 and 4 follow the application name, replaced id and icon. "&s" borrows the text
    // from `parameters`, so there is nothing to free. GDBus has already checked the argument types
    // against the XML in serve().
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    server.shown_.push_back({summary, body});
    // The id is the list's size after adding, so the first notification gets 1 and the second 2; 0
    // is not a valid id in the notification protocol.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(server.shown_.size())));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "standin", "test", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void NotificationServer::serve(GDBusConnection* bus) {
  // Parsed once and kept for the life of the process, so later servers reuse it.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      R"(<node><interface name="org.freedesktop.Notifications">
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
      </interface></node>)",
      nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // `this` is passed without a reference or a destroy callback, so the server must outlive the
  // connection; stop() in its destructor ensures that.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr,
                                    nullptr);
}

// ---- TrayHost ----

TrayHost::~TrayHost() { stop(); }

std::vector<TrayHost::Item> TrayHost::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

// Records each registration in arrival order, without merging duplicates. Other declared methods
// just get an empty reply.
void TrayHost::on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& host = *static_cast<TrayHost*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* path = nullptr;
    g_variant_get(parameters, "(&s)", &path);
    std::lock_guard lock(host.mutex_);
    host.items_.push_back({sender ? sender : "", path});
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayHost::on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                           gpointer data) {
  auto& host = *static_cast<TrayHost*>(data);
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // What remains is RegisteredStatusNotifierItems, as GDBus rejects properties the XML does not
  // declare. Sender and path are joined without a separator: ":1.5" and "/StatusNotifierItem"
  // become ":1.5/StatusNotifierItem".
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  std::lock_guard lock(host.mutex_);
  for (const auto& item : host.items_) g_variant_builder_add(&list, "s", (item.sender + item.path).c_str());
  return g_variant_builder_end(&list);
}

void TrayHost::serve(GDBusConnection* bus) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)",
      nullptr);
  // There is no setter because the XML declares every property read-only.
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
}

// ---- LayoutProber ----

LayoutProber::LayoutProber(std::string destination, std::string path) {
  // Read on the constructing thread and copied, so later changes to the environment do not reach
  // the prober.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string bus_address = address ? address : "";
  thread_ = std::thread([this, bus_address, destination = std::move(destination), path = std::move(path)] {
    g_autoptr(GMainContext) context = g_main_context_new();
    g_main_context_push_thread_default(context);
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // If the connection failed the loop is skipped, and answers() stays 0.
    while (bus && !stopping_) {
      auto asked = std::chrono::steady_clock::now();
      // Asks for the whole menu: parent 0 is the root, depth -1 means all levels, and an empty
      // name list means all properties. A menu that does not answer holds this call for up to 5
      // seconds.
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus, destination.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      {
        // Locked after the call has returned, so longest() and answers() do not wait behind a slow
        // menu.
        std::lock_guard lock(mutex_);
        // Failed calls count towards the longest wait but not the answers, so a short longest()
        // means little unless answers() is above 0.
        if (waited > longest_) longest_ = waited;
        if (reply) ++answers_;
      }
      g_usleep(50'000);
    }
    if (bus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_main_context_pop_thread_default(context);
  });
}

// May block while a call in progress runs out its 5 second limit, plus the 50 ms pause.
LayoutProber::~LayoutProber() {
  stopping_ = true;
  thread_.join();
}

std::chrono::milliseconds LayoutProber::longest() {
  std::lock_guard lock(mutex_);
  return longest_;
}

int LayoutProber::answers() {
  std::lock_guard lock(mutex_);
  return answers_;
}

}  // namespace bus_test
