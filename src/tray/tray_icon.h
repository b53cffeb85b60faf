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

// UI thread, once, at set-up: creates the tray icon with its tooltip "Brannowick", gives
// it its first menu, starts the agenda loop and the watch of the session cookie that refreshes
// the agenda when the sign-in changes. The error is that of decoding the icon or of creating
// the tray icon.
std::expected<void, std::string> setup_tray(const fw::AppHandle& app);

// The same without the agenda loop: the icon with its first menu, the loading rows.
std::expected<void, std::string> create_tray_icon(const fw::AppHandle& app);

// UI thread: assembles the rows and replaces the tray's native menu when they differ from the
// rows it shows; a failed build keeps the menu and rows it had. Without a tray icon it does
// nothing.
void rebuild_tray_menu(const fw::AppHandle& app);

// UI thread: whether a tray host shows the icon now. Until the bus has said so, and with no
// session bus or no tray host at all, the icon is nowhere to be seen.
bool tray_host_present(const fw::AppHandle& app);

// UI thread: the tray's periodic job, a rebuild and then the reminders that have come due.
void tray_tick_on_main(const fw::AppHandle& app);

}  // namespace shell
