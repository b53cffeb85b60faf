/*
 * Turns an agenda and a given time into the tray's short texts and the list of due reminders. The
 * tray texts come down one chain: upcoming events are filtered, the first one left is the next
 * event, and its relative start becomes the headline's detail, which a live session replaces.
 * Nothing is kept between calls. Event pointers and the headline's name borrow from the agenda, so
 * it must outlive them unchanged.
 */
#include "agenda/model.h"

#include <cmath>
#include <limits>

#include "agenda/text.h"

namespace agenda {
namespace {

constexpr std::int64_t milliseconds_per_minute = 60'000;
constexpr std::int64_t milliseconds_per_day = 86'400'000;

// Rounds halves away from zero and converts, saturating at the 64-bit range (NaN gives 0).
std::int64_t round_to_int64(double value) {
  const double rounded = std::round(value);
  if (std::isnan(rounded)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double limit = 9223372036854775808.0;
  if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
  // -2^63 itself fits, so only values below it saturate. Casting an out-of-range double would be
  // undefined behaviour.
  if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::string two_digits(std::int64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::vector<const AgendaEvent*> upcoming_not_live(const DesktopAgenda& agenda, UtcInstant now) {
  // The number is a starting bucket count, not a size. The views point at the ids inside
  // `liveNow`, so no string is copied.
  std::unordered_set<std::string_view> live_ids(agenda.liveNow.size());
  for (const AgendaLiveSession& live : agenda.liveNow) live_ids.insert(live.eventId);
  std::vector<const AgendaEvent*> events;
  for (const AgendaEvent& event : agenda.upcoming) {
    if (event.endsAt > now && !live_ids.contains(event.eventId)) events.push_back(&event);
  }
  return events;
}

const AgendaEvent* next_event(const DesktopAgenda& agenda, UtcInstant now) {
  const auto events = upcoming_not_live(agenda, now);
  return events.empty() ? nullptr : events.front();
}

std::optional<AgendaHeadline> agenda_headline(const DesktopAgenda* agenda, UtcInstant now) {
  if (agenda == nullptr) return std::nullopt;
  if (!agenda->liveNow.empty()) return AgendaHeadline{agenda->liveNow.front().eventName, "LIVE"};
  const AgendaEvent* next = next_event(*agenda, now);
  if (next == nullptr) return std::nullopt;
  // A start exactly 24 hours away is already too far. One in the past gives a negative difference
  // and passes.
  if (milliseconds_between(next->startsAt, now) >= milliseconds_per_day) return std::nullopt;
  return AgendaHeadline{next->title, relative_start_text(next->startsAt, now, next->endsAt)};
}

std::string tray_title_text(const DesktopAgenda* agenda, UtcInstant now) {
  auto headline = agenda_headline(agenda, now);
  return headline ? std::move(headline->detail) : std::string();
}

std::string tray_tooltip_text(const DesktopAgenda* agenda, UtcInstant now) {
  const auto headline = agenda_headline(agenda, now);
  if (!headline) return "Brannowick";
  // No relative start text is ever "LIVE", so the detail alone tells a live session from an event.
  if (headline->detail == "LIVE") return "LIVE \u00B7 " + std::string(headline->name);
  return std::string(headline->name) + " \u00B7 " + headline->detail;
}

std::string relative_start_text(UtcInstant start, UtcInstant now, std::optional<UtcInstant> end) {
  const std::int64_t ms = milliseconds_between(start, now);
  if (ms <= 0) return (end && *end <= now) ? std::string() : std::string("now");
  const std::int64_t minutes =
      round_to_int64(static_cast<double>(ms) / static_cast<double>(milliseconds_per_minute));
  // A start 20 seconds away rounds to 0 minutes but is shown as "in 1m".
  const std::int64_t shown = std::max<std::int64_t>(minutes, 1);
  if (minutes < 60) return "in " + std::to_string(shown) + "m";
  // The limit is tested on rounded minutes: 23 h 59 min 40 s rounds to 1440 and shows "in 1d".
  // Days are rounded from the milliseconds, so 36 hours gives 1.5 and shows "in 2d".
  if (minutes >= 1440) {
    const std::int64_t days =
        round_to_int64(static_cast<double>(ms) / static_cast<double>(milliseconds_per_day));
    return "in " + std::to_string(days) + "d";
  }
  const std::int64_t hours = shown / 60;
  const std::int64_t rest = shown % 60;
  if (rest == 0) return "in " + std::to_string(hours) + "h";
  return "in " + std::to_string(hours) + "h " + two_digits(rest) + "m";
}

std::string replay_status_text(const AgendaReplay& replay) {
  if (replay.status == "processing") return "Processing\u2026";
  if (replay.status == "failed") return "Failed";
  if (replay.status != "ready") return "No recording";
  if (!replay.durationSeconds) return "Ready";
  const double seconds = *replay.durationSeconds;
  if (seconds < 60) return "Ready \u00B7 " + shortest_decimal(std::round(seconds)) + "s";
  // The unit is chosen before rounding, and halves go up: 150 seconds is 2.5 minutes, shown as 3.
  return "Ready \u00B7 " + shortest_decimal(std::round(seconds / 60)) + " min";
}

std::string reminder_key(const AgendaEvent& event) {
  return event.eventId + "@" + format_utc_milliseconds(event.startsAt);
}

std::vector<const AgendaEvent*> due_reminders(const DesktopAgenda* agenda, UtcInstant now,
                                              const std::unordered_set<std::string>& reminded) {
  std::vector<const AgendaEvent*> due;
  if (agenda == nullptr) return due;
  for (const AgendaEvent& event : agenda->upcoming) {
    const std::int64_t ms = milliseconds_between(event.startsAt, now);
    // An event starting at this very moment (0 ms) gets no reminder. The set is not changed here,
    // so an event is returned on each call inside the window until the caller adds its key.
    if (ms >= 1 && ms <= reminder_lead_milliseconds && !reminded.contains(reminder_key(event))) {
      due.push_back(&event);
    }
  }
  return due;
}

}  // namespace agenda
