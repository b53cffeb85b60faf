// Opening an address with the desktop's default handler for its scheme.
#pragma once

#include <expected>
#include <string>

namespace fw {

// Hands `uri` to the system's default handler (the browser for web addresses, the mail
// program for mailto). The error is the handler's own text.
std::expected<void, std::string> open_with_system_handler(const std::string& uri);

}  // namespace fw
