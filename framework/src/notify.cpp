#include "fw/notify.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <utility>

namespace fw {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The bus's own default; a service that takes longer counts as failed.
constexpr int kAnswerTimeoutMs = 25'000;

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

// One asynchronous post, from asking for the bus until the service's answer.
struct Post {
  std::string title;
  std::string body;
  NotificationPosted posted;
  GDBusConnection* bus = nullptr;  // owned once the bus is there

  ~Post() { g_clear_object(&bus); }
  void finish(std::expected<void, std::string> outcome) {
    if (posted) std::exchange(posted, nullptr)(std::move(outcome));
  }
};

void notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    post->finish(std::unexpected(error_text(error, "the notification service refused it")));
    return;
  }
  post->finish({});
}

void capabilities_known(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    post->finish(std::unexpected(error_text(error, "the notification service did not answer")));
    return;
  }
  // Everything the call needs is taken from the post before the post itself is handed over.
  GVariant* arguments = notify_arguments(post->title, notification_body_for(post->body, reads_markup(reply)));
  GDBusConnection* bus = post->bus;
  g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", arguments, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, notified, post.release());
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Post> post(static_cast<Post*>(data));
  g_autoptr(GError) error = nullptr;
  post->bus = g_bus_get_finish(result, &error);
  if (!post->bus) {
    post->finish(std::unexpected("no session bus: " + error_text(error, "unknown error")));
    return;
  }
  GDBusConnection* bus = post->bus;
  g_dbus_connection_call(bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, capabilities_known, post.release());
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
  auto post = std::make_unique<Post>(Post{std::move(title), std::move(body), std::move(posted)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, post.release());
}

}  // namespace fw
