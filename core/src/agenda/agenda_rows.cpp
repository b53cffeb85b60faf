/*
 * Turns the last agenda, its fetch status and rows from elsewhere into the flat list of tray menu
 * entries. agenda_menu_rows runs the append functions in menu order, status first, then the agenda
 * if there is one, then the fixed rows, and each adds to the end of the same vector. Every text is
 * worked out from the one clock reading in the input, so rows of one menu cannot disagree about
 * the time. The events are passed around as borrowed pointers, which must not outlive the agenda.
 */
#include "agenda/agenda_rows.h"

#include <array>
#include <chrono>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "agenda/model.h"
#include "agenda/text.h"

namespace agenda {
namespace {

using tray::FixedCommand;
using tray::TrayMenuEntry;

constexpr std::string_view dot = " \u00B7 ";
constexpr std::size_t live_label_limit = 60;
constexpr std::size_t next_label_limit = 60;
constexpr std::size_t upcoming_label_limit = 70;
constexpr std::size_t replay_label_limit = 70;
constexpr std::size_t most_upcoming_rows = 8;
constexpr std::size_t most_replay_rows = 6;

// Hours 0 and 12 both leave remainder 0 and are shown as 12: 0:05 becomes "12:05 AM", 12:30 "12:30
// PM" and 21:05 "9:05 PM".
std::string twelve_hour_clock(const LocalFields& local) {
  const int hour = local.hour % 12 == 0 ? 12 : local.hour % 12;
  return std::to_string(hour) + ":" + (local.minute < 10 ? "0" : "") +
         std::to_string(local.minute) + (local.hour < 12 ? " AM" : " PM");
}

// Empty parts are not skipped, so an empty name leaves two separators in a row.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) text += dot;
    text += part;
    first = false;
  }
  return text;
}

// Loading and Error add rows only when there is no agenda to show instead. SignedOut adds its rows
// either way, above an agenda that is still held.
void append_status_rows(AgendaStatus status, bool has_agenda, std::vector<TrayMenuEntry>& rows) {
  switch (status) {
    case AgendaStatus::Loading:
      if (!has_agenda) rows.push_back(tray::item("Loading your agenda\u2026"));
      break;
    case AgendaStatus::Ok: break;
    case AgendaStatus::SignedOut:
      rows.push_back(tray::item("Signed out of Brannowick"));
      rows.push_back(tray::item("Sign in\u2026", tray::open_command("/login")));
      break;
    case AgendaStatus::Error:
      // A failed refresh keeps showing the last agenda without a word about the failure.
      if (!has_agenda) {
        rows.push_back(tray::item("Could not reach Brannowick"));
        rows.push_back(tray::item("Try Again", FixedCommand::agenda_refresh));
      }
      break;
  }
}

void append_live_rows(const DesktopAgenda& agenda, std::vector<TrayMenuEntry>& rows) {
  for (const AgendaLiveSession& live : agenda.liveNow) {
    rows.push_back(tray::item(
        truncate_chars(joined({"\u25CF LIVE", live.eventName, live.artistName}), live_label_limit),
        tray::open_command(live.adminUrl)));
  }
  // Added only after live rows, so that the menu does not begin this section with a line above
  // nothing.
  if (!agenda.liveNow.empty()) rows.push_back(tray::separator());
}

void append_next_event_rows(const DesktopAgenda& agenda, const AgendaEvent* next,
                            const LocalDateTime& now, std::vector<TrayMenuEntry>& rows) {
  // "Nothing scheduled" would be misleading while a session is live, so in that case no row is
  // added.
  if (next == nullptr) {
    if (agenda.liveNow.empty()) {
      rows.push_back(tray::item("Nothing scheduled in the next " +
                                std::to_string(agenda_horizon_days) + " days"));
    }
    return;
  }
  const std::string when = relative_start_text(next->startsAt, now.instant, next->endsAt);
  // The "Next: " prefix counts towards the limit. Clicking the row joins the call if the event has
  // a join link and otherwise opens its admin page, which "Event Details" below does in both
  // cases.
  rows.push_back(
      tray::item(truncate_chars("Next: " + joined({next->title, when}), next_label_limit),
                 tray::open_command(next->joinUrl.value_or(next->adminUrl))));
  rows.push_back(tray::item(joined({event_day_and_time(next->startsAt, now), next->artistName})));
  if (next->joinUrl) rows.push_back(tray::item("Join Call", tray::open_command(*next->joinUrl)));
  rows.push_back(tray::item("Event Details", tray::open_command(next->adminUrl)));
}

void append_other_upcoming_rows(const std::vector<const AgendaEvent*>& not_live,
                                const AgendaEvent* next, const LocalDateTime& now,
                                std::vector<TrayMenuEntry>& rows) {
  if (next == nullptr) return;
  const auto others = other_upcoming(not_live, *next);
  // Leaves before the heading is added, so "Upcoming" never stands without events under it.
  if (others.empty()) return;
  rows.push_back(tray::item("Upcoming"));
  for (const AgendaEvent* event : others) {
    rows.push_back(tray::item(truncate_chars(joined({event_day_and_time(event->startsAt, now),
                                                     event->title, event->artistName}),
                                             upcoming_label_limit),
                              tray::open_command(event->adminUrl)));
  }
  rows.push_back(tray::separator());
}

void append_replay_rows(const DesktopAgenda& agenda, std::vector<TrayMenuEntry>& rows) {
  rows.push_back(tray::item("Today's Replays"));
  if (agenda.todaysReplays.empty()) rows.push_back(tray::item("No replays yet today"));
  // Replays past the sixth are left out without a note in the menu.
  const std::size_t shown = std::min(agenda.todaysReplays.size(), most_replay_rows);
  for (std::size_t i = 0; i < shown; ++i) {
    const AgendaReplay& replay = agenda.todaysReplays[i];
    std::string label = truncate_chars(
        joined({replay.title, replay.artistName, replay_status_text(replay)}), replay_label_limit);
    // Watching comes first, the settings page second. Both operands are lvalues of the same type,
    // so the reference binds to the replay's own field and nothing is copied. If both are empty,
    // the row gets no command.
    const std::optional<std::string>& target =
        replay.watchUrl ? replay.watchUrl : replay.settingsUrl;
    rows.push_back(target ? tray::item(std::move(label), tray::open_command(*target))
                          : tray::item(std::move(label)));
  }
  // The link needs an artist's id and uses the first one's; without artists the row is left out.
  if (!agenda.artists.empty()) {
    rows.push_back(
        tray::item("All Replays",
                   tray::open_command("/artist/" + agenda.artists.front().id + "/live/replays")));
  }
}

void append_agenda_section(const DesktopAgenda& agenda, const LocalDateTime& now,
                           std::vector<TrayMenuEntry>& rows) {
  append_live_rows(agenda, rows);
  const auto not_live = upcoming_not_live(agenda, now.instant);
  // The first entry counts as the next event, so the order in which upcoming_not_live returns them
  // decides. next stays null when nothing is left, and the functions below check for that.
  const AgendaEvent* next = not_live.empty() ? nullptr : not_live.front();
  append_next_event_rows(agenda, next, now, rows);
  rows.push_back(tray::separator());
  append_other_upcoming_rows(not_live, next, now, rows);
  append_replay_rows(agenda, rows);
  rows.push_back(tray::separator());
}

void append_moved(std::vector<TrayMenuEntry>&& from, std::vector<TrayMenuEntry>& rows) {
  for (TrayMenuEntry& row : from) rows.push_back(std::move(row));
}

// Takes the input by non-const reference because it moves the leading and trailing rows out; they
// must not be read afterwards.
void append_fixed_rows(AgendaMenuInput& input, std::vector<TrayMenuEntry>& rows) {
  append_moved(std::move(input.leading_rows), rows);
  rows.push_back(tray::item("Open Brannowick", FixedCommand::show_window));
  rows.push_back(tray::item(
      input.updated_at ? "Refresh (updated " + clock_time(*input.updated_at) + ")" : "Refresh",
      FixedCommand::agenda_refresh));
  rows.push_back(tray::separator());
  append_moved(std::move(input.trailing_rows), rows);
  rows.push_back(
      tray::check_item("Open at Login", FixedCommand::toggle_login, input.open_at_login));
  rows.push_back(tray::item("Quit Brannowick", FixedCommand::quit_completely));
}

}  // namespace

// The input is taken by value, so its rows can be moved into the menu without touching a caller's
// copy. The agenda behind the pointer has to stay alive during the call.
std::vector<TrayMenuEntry> agenda_menu_rows(AgendaMenuInput input) {
  std::vector<TrayMenuEntry> rows;
  append_status_rows(input.status, input.agenda != nullptr, rows);
  if (input.agenda != nullptr) append_agenda_section(*input.agenda, input.now, rows);
  append_fixed_rows(input, rows);
  return rows;
}

std::string clock_time(UtcInstant instant) { return twelve_hour_clock(local_fields(instant)); }

std::string event_day_and_time(UtcInstant start, const LocalDateTime& now) {
  // Sunday comes first because c_encoding() counts from Sunday as 0 to Saturday as 6.
  constexpr std::array<std::string_view, 7> weekdays{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
  const LocalFields local = local_fields(start);
  // Counts calendar days, not hours: at 11:50 PM a start at 12:10 AM is 20 minutes away but one
  // day on, so "Tomorrow". Converting to sys_days makes the difference right across the ends of
  // months and years. A negative count falls through to the weekday.
  const auto days =
      (std::chrono::sys_days{local.date} - std::chrono::sys_days{local_date(now)}).count();
  const std::string_view day = days == 0   ? std::string_view("Today")
                               : days == 1 ? std::string_view("Tomorrow")
                                           : weekdays[local.weekday.c_encoding()];
  return std::string(day) + " " + twelve_hour_clock(local);
}

std::vector<const AgendaEvent*> other_upcoming(const std::vector<const AgendaEvent*>& events,
                                               const AgendaEvent& next) {
  std::vector<const AgendaEvent*> others;
  for (const AgendaEvent* event : events) {
    // Checked before each addition and counts only the events kept, so leaving out next does not
    // use up one of the eight places.
    if (others.size() == most_upcoming_rows) break;
    // Compares the events' values and not their addresses, so an identical second entry of next is
    // dropped too.
    if (!(*event == next)) others.push_back(event);
  }
  return others;
}

}  // namespace agenda
