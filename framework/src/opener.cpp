#include "fw/opener.h"

#include <gio/gio.h>

namespace fw {

std::expected<void, std::string> open_with_system_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

}  // namespace fw
