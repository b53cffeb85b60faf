// The one menu-event handler of the menu bar and the tray menu: a menu id selects the action.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fw/app.h"
#include "fw/window.h"

namespace shell {

enum class MenuAction {
  Quit, CheckForUpdates, Home, Back, Forward, OpenInBrowser, CopyLink, OpenClipboardLink, NewTab,
  ShowWindow, ToggleLogin, AgendaRefresh, BridgeSetUp, BridgePause, BridgeResume,
  Reload, ForceReload, DevTools, ZoomIn, ZoomOut, ZoomReset,
};

// "open:" and the address after it, unchanged.
struct OpenServiceLink {
  std::string address;
  bool operator==(const OpenServiceLink&) const = default;
};

using MenuCommand = std::variant<OpenServiceLink, MenuAction>;

// The command of a menu id, comparing the whole id byte for byte; none for ids that name
// nothing ("row-" ids of disabled tray rows, submenu ids, anything else).
std::optional<MenuCommand> menu_command(std::string_view id);

// UI thread: carries out the command of `id`.
void handle_menu_event(const fw::AppHandle& app, std::string_view id);

// The webview a view command acts on: that of the first focused window, else the active tab's
// (or the last tab's); none without either.
std::shared_ptr<fw::Webview> menu_target_webview(const fw::AppHandle& app);

// One zoom step (+1 in, -1 out, 0 actual size) on `webview`; nothing when its zoom factor
// cannot be read in time.
void step_zoom(const std::shared_ptr<fw::Webview>& webview, int direction);

}  // namespace shell
