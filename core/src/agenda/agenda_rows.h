// The rows of the tray menu: the agenda section, the rows other parts hand in, and the
// shell's fixed rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agenda/agenda_state.h"
#include "agenda/date_time.h"
#include "agenda/records.h"
#include "tray/tray_menu.h"

namespace agenda {

// How many days ahead the service is asked about; also the figure of the "nothing scheduled"
// row.
inline constexpr int agenda_horizon_days = 7;

struct AgendaMenuInput {
  AgendaStatus status = AgendaStatus::Loading;
  const DesktopAgenda* agenda = nullptr;  // the last agenda fetched, if any
  LocalDateTime now;                      // the one clock reading for every text
  std::optional<UtcInstant> updated_at;   // the last successful fetch
  bool open_at_login = false;
  std::vector<tray::TrayMenuEntry> leading_rows;   // after the agenda section (Bridge rows)
  std::vector<tray::TrayMenuEntry> trailing_rows;  // after the Refresh row's separator (updates)
};

std::vector<tray::TrayMenuEntry> agenda_menu_rows(AgendaMenuInput input);

// The instant in local time on the 12-hour clock: "9:05 PM", "12:30 AM".
std::string clock_time(UtcInstant instant);

// "Today 9:05 PM", "Tomorrow 12:10 AM", or the start's weekday ("Fri 7:00 PM") for any other
// day, by local calendar dates.
std::string event_day_and_time(UtcInstant start, const LocalDateTime& now);

// The events of `events` that differ from `next` in at least one field, in order, at most 8.
std::vector<const AgendaEvent*> other_upcoming(const std::vector<const AgendaEvent*>& events,
                                               const AgendaEvent& next);

}  // namespace agenda
