// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "fw/app.h"

namespace fw {

// The plug-in that names the application to the notification service; register it with the
// builder before any notification is shown.
PluginInit notifications_plugin(std::string app_name);

// What the service was finally told, or why it could not be told: the service's (or the bus's)
// account of the failure.
using NotificationPosted = std::function<void(std::expected<void, std::string>)>;

// Posts one notification with a title and a body without waiting for the service: the bus and
// the service are asked asynchronously, and `posted` runs once, later, with the outcome, in the
// thread-default main context of the calling thread (the UI thread's, from the UI thread or
// from a thread that pushed none, such as the runtime's). A service that never answers costs
// the caller nothing but a late failure after the bus's time-out. The body is plain text; it is
// escaped for services that read markup in bodies. Any thread may call it.
void post_notification(std::string title, std::string body, NotificationPosted posted);

// The body as sent to a service with the given capabilities: escaped when it reads markup.
std::string notification_body_for(const std::string& body, bool service_reads_markup);

}  // namespace fw
