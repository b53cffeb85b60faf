#include "fw/notify.h"

#include <libnotify/notify.h>

#include <memory>

namespace fw {
namespace {

struct ObjectUnref {
  void operator()(NotifyNotification* object) const { g_object_unref(object); }
};

}  // namespace

PluginInit notifications_plugin(std::string app_name) {
  return [app_name = std::move(app_name)](const AppHandle&) -> std::expected<void, std::string> {
    if (!notify_is_initted() && !notify_init(app_name.c_str())) {
      return std::unexpected(std::string("the notification library did not start"));
    }
    return {};
  };
}

std::expected<void, std::string> show_notification(const std::string& title, const std::string& body) {
  if (!notify_is_initted()) return std::unexpected(std::string("notifications are not set up"));
  std::unique_ptr<NotifyNotification, ObjectUnref> notification(
      notify_notification_new(title.c_str(), body.c_str(), nullptr));
  if (!notification) return std::unexpected(std::string("could not create a notification"));
  GError* error = nullptr;
  if (!notify_notification_show(notification.get(), &error)) {
    std::string message = error && error->message ? error->message : "the notification service refused it";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace fw
