// The tray's rows turned into a native menu whose item ids lead back to their actions.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "fw/app.h"
#include "fw/menu.h"
#include "tray/tray_menu.h"

namespace shell {

// Builds a fresh menu, row by row in order: an item with a command is enabled under the
// command's id; an item without one is disabled under "row-" and its position (counted from 0
// over all rows); a check item is enabled under its command's id with its check state; a
// separator is the platform's. The error is the first the framework reported.
std::expected<std::shared_ptr<fw::Menu>, std::string> build_tray_menu(const fw::AppHandle& app,
                                                                      std::span<const tray::TrayMenuEntry> rows);

}  // namespace shell
