#include "fw/notify.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <utility>

#include "fw/runtime.h"

namespace fw {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// What a call the service did not answer in time reports: what the bus says of its own time-outs.
constexpr const char* kNoAnswerInTime = "Timeout was reached";

struct AppName {
  std::mutex mutex;
  std::string name;
};

AppName& app_name_slot() {
  static AppName* slot = new AppName;  // read by pool threads until the very end
  return *slot;
}

std::string app_name() {
  AppName& slot = app_name_slot();
  std::lock_guard lock(slot.mutex);
  return slot.name;
}

std::string error_text(GError* error, const char* fallback) {
  if (!error || !error->message) return fallback;
  // The bus prefixes remote errors with their D-Bus name; the message alone says why.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

bool reads_markup(GVariant* capabilities_reply) {
  g_autoptr(GVariant) list = g_variant_get_child_value(capabilities_reply, 0);
  if (!g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) return false;
  gsize count = 0;
  g_autofree const gchar** names = g_variant_get_strv(list, &count);
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(names[i], "body-markup") == 0) return true;
  }
  return false;
}

// Notify's arguments: no replaced id, no icon, no actions, no hints, the server's own expiry.
GVariant* notify_arguments(const std::string& title, const std::string& body) {
  return g_variant_new("(susssasa{sv}i)", app_name().c_str(), 0u, "", title.c_str(), body.c_str(), nullptr, nullptr,
                       -1);
}

// One asynchronous post, from asking for the bus until the service's answer. It lives on the UI
// thread: every step, its timer included, runs there.
struct Post {
  std::string title;
  std::string body;
  NotificationPosted posted;
  GDBusConnection* bus = nullptr;  // owned once the bus is there
  // The call under way, and the timer that cancels it once the service has had its time to
  // answer. The bus keeps no time-out of its own, so that the limit is on the runtime's clock.
  GCancellable* call = nullptr;
  rt::UiTimer limit;
  bool out_of_time = false;

  ~Post() {
    g_clear_object(&call);
    g_clear_object(&bus);
  }
  void finish(std::expected<void, std::string> outcome) {
    if (posted) std::exchange(posted, nullptr)(std::move(outcome));
  }
};

// Sends one call of the post, which it hands over to the call's `done`.
void call(std::unique_ptr<Post> post, const char* method, GVariant* arguments, const GVariantType* reply_type,
          GAsyncReadyCallback done) {
  g_clear_object(&post->call);
  post->call = g_cancellable_new();
  post->out_of_time = false;
  Post* waiting = post.get();
  // The timer belongs to the post, so it never runs once the post is gone.
  post->limit = rt::run_on_ui_after(kNotificationAnswerBound, [waiting] {
    waiting->out_of_time = true;
    // The bus finishes the cancelled call later, from the main loop, and that may end the post:
    // the cancellable is held here for the length of the cancel.
    g_autoptr(GCancellable) call = G_CANCELLABLE(g_object_ref(waiting->call));
    g_cancellable_cancel(call);
  });
  GDBusConnection* bus = post->bus;
  GCancellable* cancellable = post->call;
  g_dbus_connection_call(bus, kService, kPath, kInterface, method, arguments, reply_type, G_DBUS_CALL_FLAGS_NONE,
                         G_MAXINT, cancellable, done, post.release());
}

// The answer to the post's call under way, or, with none, why not. The bus finishes each call
// once: an answer that comes after the cancel is dropped by the bus.
GVariant* call_finish(Post& post, GObject* source, GAsyncResult* result, const char* fallback, std::string& why) {
  post.limit.cancel();
  g_autoptr(GError) error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) return reply;
  why = post.out_of_time && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? kNoAnswerInTime
                                                                                     : error_text(error, fallback);
  return nullptr;
}

void notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  std::string why;
  g_autoptr(GVariant) reply = call_finish(*post, source, result, "the notification service refused it", why);
  if (!reply) {
    post->finish(std::unexpected(why));
    return;
  }
  post->finish({});
}

void capabilities_known(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  std::string why;
  g_autoptr(GVariant) reply = call_finish(*post, source, result, "the notification service did not answer", why);
  if (!reply) {
    post->finish(std::unexpected(why));
    return;
  }
  GVariant* arguments = notify_arguments(post->title, notification_body_for(post->body, reads_markup(reply)));
  call(std::move(post), "Notify", arguments, G_VARIANT_TYPE("(u)"), notified);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  g_autoptr(GError) error = nullptr;
  post->bus = g_bus_get_finish(result, &error);
  if (!post->bus) {
    post->finish(std::unexpected("no session bus: " + error_text(error, "unknown error")));
    return;
  }
  call(std::move(post), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), capabilities_known);
}

gboolean start_post(gpointer data) {
  // Asked from the UI thread, the bus answers there too.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, data);
  return G_SOURCE_REMOVE;
}

}  // namespace

PluginInit notifications_plugin(std::string app_name) {
  return [app_name = std::move(app_name)](const AppHandle&) -> std::expected<void, std::string> {
    AppName& slot = app_name_slot();
    std::lock_guard lock(slot.mutex);
    slot.name = app_name;
    return {};
  };
}

std::string notification_body_for(const std::string& body, bool service_reads_markup) {
  if (!service_reads_markup) return body;
  g_autofree gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  return escaped;
}

void post_notification(std::string title, std::string body, NotificationPosted posted) {
  auto post = std::make_unique<Post>();
  post->title = std::move(title);
  post->body = std::move(body);
  post->posted = std::move(posted);
  // Handed to the UI thread, whichever thread asks: the post's timer is made and ended there.
  g_idle_add_full(G_PRIORITY_DEFAULT, start_post, post.release(), nullptr);
}

}  // namespace fw
