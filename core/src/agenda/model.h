// What the tray shows about the agenda: which events are upcoming and next, the headline,
// relative start and replay texts, and which reminders are due. Pure functions of the agenda
// and a time passed in; the lists are always taken in the service's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agenda/date_time.h"
#include "agenda/records.h"

namespace agenda {

// The events of `upcoming` that have not ended (end strictly after now) and whose eventId is
// not live, in order. The start is not looked at: a running event stays. Pointers into the
// agenda.
std::vector<const AgendaEvent*> upcoming_not_live(const DesktopAgenda& agenda, UtcInstant now);

// The first of upcoming_not_live, or null.
const AgendaEvent* next_event(const DesktopAgenda& agenda, UtcInstant now);

struct AgendaHeadline {
  std::string_view name;  // borrowed from the agenda
  std::string detail;
};

// The first live session ("LIVE"), else the next event when it starts within 24 hours (or has
// already started), with its relative start. `agenda` may be null.
std::optional<AgendaHeadline> agenda_headline(const DesktopAgenda* agenda, UtcInstant now);

std::string tray_title_text(const DesktopAgenda* agenda, UtcInstant now);
std::string tray_tooltip_text(const DesktopAgenda* agenda, UtcInstant now);

// "in 5m", "in 1h 05m", "in 2d", "now", or empty text once the end (when given) has passed.
std::string relative_start_text(UtcInstant start, UtcInstant now,
                                std::optional<UtcInstant> end = std::nullopt);

// "Processing…", "Failed", "Ready · 45s", "Ready · 3 min", "Ready" or "No recording".
std::string replay_status_text(const AgendaReplay& replay);

// The event's id, "@", and its start in UTC with milliseconds: one key per event and start,
// so a rescheduled event is reminded again.
std::string reminder_key(const AgendaEvent& event);

// Reminder window: events starting more than 0 and at most this many milliseconds from now.
inline constexpr std::int64_t reminder_lead_milliseconds = 300'000;

// The events of `upcoming` (all of them, in order) that start inside the reminder window and
// whose key is not in `reminded`. `agenda` may be null.
std::vector<const AgendaEvent*> due_reminders(const DesktopAgenda* agenda, UtcInstant now,
                                              const std::unordered_set<std::string>& reminded);

}  // namespace agenda
