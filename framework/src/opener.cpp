#include "fw/opener.h"

#include <gio/gio.h>

#include "rendering.h"

namespace fw {

std::expected<void, std::string> open_with_system_handler(const std::string& uri) {
  // The user's browser starts with the environment it would have without the shell.
  g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
  for (const auto& name : detail::own_rendering_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), context, &error)) return {};
  std::string message = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

}  // namespace fw
