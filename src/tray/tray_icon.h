// The tray icon and the upkeep of its menu.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app.h"
#include "tray/tray_menu.h"

namespace shell {

inline constexpr std::string_view kTrayIconId = "brannowick-agenda";

// The icon's PNG (44 by 44 pixels, a black glyph on a transparent ground), compiled in.
extern const std::span<const std::uint8_t> tray_icon_png;

// UI thread, once, at set-up: creates the tray icon with its tooltip "Brannowick" and gives
// it its first menu. The error is that of decoding the icon or of creating the tray icon.
std::expected<void, std::string> setup_tray(const fw::AppHandle& app);

// UI thread: assembles the rows and replaces the tray's native menu when they differ from the
// rows it shows; a failed build keeps the menu and rows it had. Without a tray icon it does
// nothing.
void rebuild_tray_menu(const fw::AppHandle& app);

// The rows the shell itself adds: open a window, refresh, then after a separator the update
// rows, start at log-in and quit.
std::vector<tray::TrayMenuEntry> fixed_tray_rows(bool open_at_login, std::vector<tray::TrayMenuEntry> update_rows);

}  // namespace shell
