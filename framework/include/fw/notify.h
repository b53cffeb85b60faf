// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <chrono>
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

// How long the service has to answer each call of a post, on the runtime's clock (the bus's own
// default time-out).
inline constexpr std::chrono::seconds kNotificationAnswerBound{25};

// Posts one notification with a title and a body without waiting for the service: the bus and
// the service are asked asynchronously, from the UI thread, and `posted` runs once, later, on
// the UI thread, with the outcome. A service that never answers costs the caller nothing but a
// late failure once a call has waited kNotificationAnswerBound. The body is plain text; it is
// escaped for services that read markup in bodies. Any thread may call it.
void post_notification(std::string title, std::string body, NotificationPosted posted);

// The body as sent to a service with the given capabilities: escaped when it reads markup.
std::string notification_body_for(const std::string& body, bool service_reads_markup);

}  // namespace fw
