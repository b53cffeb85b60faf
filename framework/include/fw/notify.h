// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <expected>
#include <string>

#include "fw/app.h"

namespace fw {

// The plug-in that names the application to the notification service; register it with the
// builder before any notification is shown.
PluginInit notifications_plugin(std::string app_name);

// Shows one notification with a title and a body; the error is the service's (or the bus's)
// account of why it could not be shown. Blocks until the service has answered.
std::expected<void, std::string> show_notification(const std::string& title, const std::string& body);

}  // namespace fw
