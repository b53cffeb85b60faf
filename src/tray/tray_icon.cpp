#include "tray/tray_icon.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "agenda/agenda_rows.h"
#include "agenda/local_zone.h"
#include "agenda/model.h"
#include "agenda/session.h"
#include "bridge/bridge_rows.h"
#include "fw/startup_trace.h"
#include "fw/tray.h"
#include "menus/start_at_login.h"
#include "state/shell.h"
#include "tray/agenda_loop.h"
#include "tray/reminders.h"
#include "tray/tray_menu_native.h"
#include "tray/update_item.h"

namespace shell {

std::expected<void, std::string> setup_tray(const fw::AppHandle& app) {
  {
    fw::startup_trace::Step step("tray");
    if (auto created = create_tray_icon(app); !created) return created;
  }
  fw::startup_trace::Step step("agenda-loop");
  start_agenda_loop(app);
  // A sign-in sets the cookie after the sign-in page started loading, or with no page load at
  // all (the page's own script): the agenda follows the cookie itself rather than waiting for
  // the next minute.
  watch_session_cookie(app, refresh_agenda_for_new_session);
  return {};
}

std::expected<void, std::string> create_tray_icon(const fw::AppHandle& app) {
  auto icon = fw::decode_png(tray_icon_png);
  if (!icon) return std::unexpected(icon.error());
  // The item protocol has no template flag and no left-click choice: its hosts recolour
  // symbolic icons themselves, and an item that is a menu opens it on a click.
  // Without a tray host the icon shows nowhere: the user hears of it once, and the last
  // window's close then quits (see tray_host_present).
  auto told = std::make_shared<bool>(false);
  auto host_changed = [told](fw::TrayHost host, const std::string& why) {
    if (host != fw::TrayHost::absent || std::exchange(*told, true)) return;
    std::fprintf(stderr, "shell: no tray icon: %s; closing the last window quits Brannowick\n", why.c_str());
  };
  auto created = fw::create_tray(app, {.id = std::string(kTrayIconId),
                                       .icon = std::move(*icon),
                                       .name = "Brannowick",
                                       .tooltip = "Brannowick",
                                       .on_host_change = std::move(host_changed)});
  if (!created) return std::unexpected(created.error());
  rebuild_tray_menu(app);
  return {};
}

void rebuild_tray_menu(const fw::AppHandle& app) {
  auto icon = fw::tray_by_id(app, kTrayIconId);
  if (!icon) return;
  bool open_at_login = start_at_login_enabled(app);
  Shell& shell = get_shell_state(app);
  std::vector<tray::TrayMenuEntry> update_rows = updates::update_menu_item(*lock_update_state(shell));

  // The local zone may have changed since the last rebuild (the user travelled, set another
  // zone, or the zone file was updated): read TZ and its zone file anew.
  agenda::refresh_local_zone();

  std::string title;
  std::string tooltip;
  std::vector<tray::TrayMenuEntry> rows;
  {
    auto agenda = shell.agenda_state.lock();
    agenda::LocalDateTime now = agenda::local_date_time(agenda::utc_instant(std::chrono::system_clock::now()));
    const agenda::DesktopAgenda* shown = agenda->agenda ? &*agenda->agenda : nullptr;
    title = agenda::tray_title_text(shown, now.instant);
    tooltip = agenda::tray_tooltip_text(shown, now.instant);
    rows = agenda::agenda_menu_rows({.status = agenda->status,
                                     .agenda = shown,
                                     .now = now,
                                     .updated_at = agenda->updated_at,
                                     .open_at_login = open_at_login,
                                     .leading_rows = bridge_tray_rows(app),
                                     .trailing_rows = std::move(update_rows)});
  }
  icon->set_title(title);
  icon->set_tooltip(std::move(tooltip));

  auto agenda = shell.agenda_state.lock();
  if (rows == agenda->menu_rows) return;
  auto menu = build_tray_menu(app, rows);
  if (!menu) return;
  icon->set_menu(std::move(*menu));
  agenda->menu_rows = std::move(rows);
}

bool tray_host_present(const fw::AppHandle& app) {
  auto icon = fw::tray_by_id(app, kTrayIconId);
  return icon && icon->host() == fw::TrayHost::present;
}

void tray_tick_on_main(const fw::AppHandle& app) {
  rebuild_tray_menu(app);
  post_due_reminders(app);
}

}  // namespace shell
