/*
 * Reads and flips the log-in registration through the fw::Autostart held as application state; no
 * copy of the answer is kept here.
 */
#include "menus/start_at_login.h"

namespace shell {

std::shared_ptr<fw::Autostart> make_start_at_login(const std::string& identifier, const std::string& product_name) {
  return std::make_shared<fw::Autostart>(identifier, product_name, std::vector<std::string>{"--hidden"});
}

bool start_at_login_enabled(const fw::AppHandle& app) {
  const auto* autostart = app.try_state<fw::Autostart>();
  if (!autostart) return false;
  return autostart->is_enabled().value_or(false);
}

void toggle_start_at_login(const fw::AppHandle& app) {
  const auto* autostart = app.try_state<fw::Autostart>();
  if (!autostart) return;
  auto registered = autostart->is_enabled();
  // Whether the read succeeded must be tested first, as a failed one holds no answer to
  // dereference.
  if (registered && *registered) {
    (void)autostart->disable();
  } else {
    (void)autostart->enable();
  }
}

}  // namespace shell
