/*
 * Turns the id of a chosen menu entry into a command and carries it out. handle_menu_event has
 * menu_command parse the id; a service link goes straight to open_service_link, a MenuAction to
 * run_action. From there the commands part by target: header actions and the clipboard link work
 * on the active tab, while reload, zoom and developer tools go through run_view_command to the
 * focused window's webview, which may be a popup. An id that matches nothing is dropped without a
 * message.
 */
#include "menus/menu_commands.h"

#include <array>
#include <cstdio>
#include <utility>

#include <webkit2/webkit2.h>

#include "bridge/bridge_lifecycle.h"
#include "bridge/connect.h"
#include "menus/start_at_login.h"
#include "menus/zoom.h"
#include "platform/platform.h"
#include "state/shell.h"
#include "tabs/clipboard_link.h"
#include "tabs/closing.h"
#include "tabs/header_sync.h"
#include "tabs/tabs.h"
#include "tray/agenda_loop.h"
#include "tray/tray_icon.h"
#include "updater/updater.h"

namespace shell {
namespace {

// The colon keeps this apart from table ids such as "open-in-browser", which share only its first
// four letters.
constexpr std::string_view kOpenPrefix = "open:";

// The stated size must match the rows: a larger one would add empty ids paired with the enum's
// first value, Quit, and a smaller one does not compile. Several ids may share an action.
constexpr std::array<std::pair<std::string_view, MenuAction>, 23> kMenuIds{{
    {"quit", MenuAction::Quit},
    {"quit-completely", MenuAction::Quit},
    {"app-update", MenuAction::CheckForUpdates},
    {"check-updates", MenuAction::CheckForUpdates},
    {"home", MenuAction::Home},
    {"back", MenuAction::Back},
    {"forward", MenuAction::Forward},
    {"open-in-browser", MenuAction::OpenInBrowser},
    {"copy-link", MenuAction::CopyLink},
    {"open-clipboard-link", MenuAction::OpenClipboardLink},
    {"new-tab", MenuAction::NewTab},
    {"show-window", MenuAction::ShowWindow},
    {"toggle-login", MenuAction::ToggleLogin},
    {"agenda-refresh", MenuAction::AgendaRefresh},
    {"bridge-set-up", MenuAction::BridgeSetUp},
    {"bridge-pause", MenuAction::BridgePause},
    {"bridge-resume", MenuAction::BridgeResume},
    {"reload", MenuAction::Reload},
    {"force-reload", MenuAction::ForceReload},
    {"devtools", MenuAction::DevTools},
    {"zoom-in", MenuAction::ZoomIn},
    {"zoom-out", MenuAction::ZoomOut},
    {"zoom-reset", MenuAction::ZoomReset},
}};

// The header action a tab command runs, for the commands that are header actions.
std::optional<std::string_view> header_action_of(MenuAction action) {
  switch (action) {
    case MenuAction::Home: return "home";
    case MenuAction::Back: return "back";
    case MenuAction::Forward: return "forward";
    case MenuAction::OpenInBrowser: return "openInBrowser";
    case MenuAction::CopyLink: return "copyLink";
    default: return std::nullopt;
  }
}

void open_new_tab(const fw::AppHandle& app) {
  std::string home = get_shell_state(app).config.home_url.href();
  if (auto opened = create_tab(app, home); !opened) {
    std::fprintf(stderr, "shell: could not open a tab: %s\n", opened.error().c_str());
  }
}

// A tab shows its own address again through the header's reload (which also leaves the
// offline page); a popup is reloaded as it stands.
void reload_target(const fw::AppHandle& app, const std::shared_ptr<fw::Webview>& target) {
  // The target's own label is passed on, since the focused window need not be the active tab.
  if (target->label().starts_with("tab-")) {
    run_header_action(app, target->label(), "reload");
  } else {
    target->reload();
  }
}

void toggle_developer_tools(const std::shared_ptr<fw::Webview>& target) {
  WebKitWebView* view = target->native();
  if (!view) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The inspector is only available with developer extras enabled, so the setting comes before the
  // inspector is shown.
  if (!webkit_settings_get_enable_developer_extras(settings)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // The inspector has a web view of its own only while it is open, which is how the toggle tells
  // the two states apart.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

void run_view_command(const fw::AppHandle& app, MenuAction action) {
  auto target = menu_target_webview(app);
  if (!target) return;
  switch (action) {
    case MenuAction::Reload: reload_target(app, target); break;
    case MenuAction::ForceReload: platform::force_reload(target); break;
    case MenuAction::DevTools: toggle_developer_tools(target); break;
    case MenuAction::ZoomIn: step_zoom(target, +1); break;
    case MenuAction::ZoomOut: step_zoom(target, -1); break;
    case MenuAction::ZoomReset: step_zoom(target, 0); break;
    default: break;
  }
}

void run_action(const fw::AppHandle& app, MenuAction action) {
  // Header actions are settled here even when there is no active tab; the switch below has no case
  // for them.
  if (auto header_action = header_action_of(action)) {
    if (auto tab = active_tab_label(app)) run_header_action(app, *tab, *header_action);
    return;
  }
  switch (action) {
    case MenuAction::NewTab: open_new_tab(app); break;
    case MenuAction::ShowWindow: show_tab(app); break;
    case MenuAction::ToggleLogin:
      // Toggled before the rebuild, so that a menu built from the registration sees the new state.
      toggle_start_at_login(app);
      rebuild_tray_menu(app);
      break;
    case MenuAction::Reload:
    case MenuAction::ForceReload:
    case MenuAction::DevTools:
    case MenuAction::ZoomIn:
    case MenuAction::ZoomOut:
    case MenuAction::ZoomReset: run_view_command(app, action); break;
    case MenuAction::Quit: begin_close_all_tabs(app); break;
    case MenuAction::CheckForUpdates: check_for_updates_action(app); break;
    case MenuAction::OpenClipboardLink:
      if (auto tab = active_tab_label(app)) open_clipboard_link(app, *tab);
      break;
    case MenuAction::AgendaRefresh: start_agenda_refresh(app); break;
    case MenuAction::BridgeSetUp: start_pairing(app); break;
    case MenuAction::BridgePause: pause_bridge(app); break;
    case MenuAction::BridgeResume: resume_bridge(app); break;
    default: break;
  }
}

}  // namespace

std::optional<MenuCommand> menu_command(std::string_view id) {
  // Tested before the table, so everything after the prefix is taken as it stands: "open:abc"
  // gives "abc", and "open:" alone an empty address. The text is copied because `id` is only a
  // view.
  if (id.starts_with(kOpenPrefix)) return OpenServiceLink{std::string(id.substr(kOpenPrefix.size()))};
  for (const auto& [known, action] : kMenuIds) {
    if (known == id) return action;
  }
  return std::nullopt;
}

void handle_menu_event(const fw::AppHandle& app, std::string_view id) {
  auto command = menu_command(id);
  if (!command) return;
  if (const auto* open = std::get_if<OpenServiceLink>(&*command)) {
    open_service_link(app, open->address);
    return;
  }
  // The variant has just two alternatives and the link has returned above, so this get cannot
  // throw.
  run_action(app, std::get<MenuAction>(*command));
}

std::shared_ptr<fw::Webview> menu_target_webview(const fw::AppHandle& app) {
  for (const auto& window : app.windows()) {
    if (!gtk_window_is_active(window->native())) continue;
    // When the focused window has no webview under its label, the search ends and the active tab
    // answers instead.
    if (auto view = app.webview(window->label())) return view;
    break;  // only the first focused window counts
  }
  auto label = active_tab_label(app);
  return label ? app.webview(*label) : nullptr;
}

void step_zoom(const std::shared_ptr<fw::Webview>& webview, int direction) {
  // The step starts from the factor the view reports now, not from a remembered one: at 1.1, +1
  // sets 1.25. Even a reset to 1.0 needs this read to succeed.
  auto current = platform::query_zoom_factor(webview);
  if (!current) return;
  webview->set_zoom(next_zoom_factor(*current, direction));
}

}  // namespace shell
