// Hands an address to the desktop's default handler (the system browser for web addresses).
#pragma once

#include <string>

#include "fw/app.h"

namespace shell {

// A failure is written to standard error; the shell goes on.
void open_in_browser(const fw::AppHandle& app, const std::string& address);

}  // namespace shell
