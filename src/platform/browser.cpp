/*
 * Passes an address to the system opener; a failure ends here as one line on standard error.
 */
#include "platform/browser.h"

#include <cstdio>

#include "fw/opener.h"

namespace shell {

void open_in_browser(const fw::AppHandle&, const std::string& address) {
  if (auto opened = fw::open_with_system_handler(address); !opened) {
    std::fprintf(stderr, "shell: could not open %s in the browser: %s\n", address.c_str(), opened.error().c_str());
  }
}

}  // namespace shell
