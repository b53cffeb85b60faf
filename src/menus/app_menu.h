// The application menu bar: the shell's own commands under their menu ids, and the platform's
// standard window and editing items.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "fw/app.h"
#include "fw/menu.h"

namespace shell {

// The menu bar's update item (id "app-update"), registered as application state once the bar
// is set; its text and enabled state follow the update state.
struct UpdateMenuItem {
  std::shared_ptr<fw::MenuItem> item;
};

// UI thread, once, at set-up: builds the bar, sets it as the application menu and registers
// UpdateMenuItem. The error is the first the framework reported; nothing is set then.
std::expected<void, std::string> build_app_menu(const fw::AppHandle& app);

}  // namespace shell
