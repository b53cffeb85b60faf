/*
 * Builds the agenda dump as JSON from an agenda, a status and the current time. agenda_dump_object
 * gets its rows, title and tooltip from the functions that make the tray's texts, then adds the
 * agenda itself through one serializer for each record type. agenda_dump_text turns the finished
 * object into the text to print. Nothing here keeps state or fetches anything, so the result
 * depends on the arguments and those row and text functions.
 */
#include "agenda/dump.h"

#include <chrono>
#include <cstdio>

#include "agenda/agenda_rows.h"
#include "agenda/model.h"

namespace agenda {
namespace {

// Null rather than a missing key, so that scripts can rely on the field being there.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Starting from an explicit array makes an empty list come out as [], where a default json value
// would be null.
template <class Record, class Serialize>
nlohmann::json list_of(const std::vector<Record>& records, Serialize serialize) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& record : records) list.push_back(serialize(record));
  return list;
}

}  // namespace

std::string format_rfc3339_utc(UtcInstant instant) {
  const std::chrono::sys_seconds time{std::chrono::seconds(instant.seconds)};
  // Floor, not a cast, picks the day: a cast would round times before 1970 up to the next day and
  // leave a negative clock.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{time - day};
  char fraction[16] = "";
  // The coarsest unit is tried first, so the shortest exact form wins: 250'000'000 ns gives .250,
  // 250'000 ns gives .000250 and 1 ns gives .000000001. A zero also passes this first test and
  // leaves the fraction empty.
  if (instant.nanos % 1'000'000 == 0) {
    if (instant.nanos != 0) std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(instant.nanos / 1'000'000));
  } else if (instant.nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(instant.nanos / 1'000));
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(instant.nanos));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%sZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()), fraction);
  return text;
}

nlohmann::json serialize_agenda_artist(const AgendaArtist& artist) {
  return {{"id", artist.id}, {"name", artist.name}};
}

// A braced list of pairs that each begin with a string becomes a JSON object. Its keys are sorted
// by the library, so adminUrl is written first whatever the order here.
nlohmann::json serialize_agenda_event(const AgendaEvent& event) {
  return {{"artistId", event.artistId},
          {"artistName", event.artistName},
          {"eventId", event.eventId},
          {"title", event.title},
          {"startsAt", format_rfc3339_utc(event.startsAt)},
          {"endsAt", format_rfc3339_utc(event.endsAt)},
          {"adminUrl", event.adminUrl},
          {"joinUrl", optional_text(event.joinUrl)}};
}

nlohmann::json serialize_live_session(const AgendaLiveSession& session) {
  return {{"artistName", session.artistName},
          {"eventId", session.eventId},
          {"eventName", session.eventName},
          {"adminUrl", session.adminUrl}};
}

// An unknown duration stays null, which keeps it distinct from a duration of zero.
nlohmann::json serialize_agenda_replay(const AgendaReplay& replay) {
  // A float, so a whole number of seconds is written with its fraction (45.0).
  nlohmann::json duration = replay.durationSeconds ? nlohmann::json(*replay.durationSeconds) : nlohmann::json(nullptr);
  return {{"artistName", replay.artistName},
          {"title", replay.title},
          {"status", replay.status},
          {"durationSeconds", std::move(duration)},
          {"watchUrl", optional_text(replay.watchUrl)},
          {"settingsUrl", optional_text(replay.settingsUrl)}};
}

nlohmann::json serialize_desktop_agenda(const DesktopAgenda& agenda) {
  return {{"artists", list_of(agenda.artists, serialize_agenda_artist)},
          {"liveNow", list_of(agenda.liveNow, serialize_live_session)},
          {"upcoming", list_of(agenda.upcoming, serialize_agenda_event)},
          {"todaysReplays", list_of(agenda.todaysReplays, serialize_agenda_replay)}};
}

std::vector<std::string> menu_rows_as_text(const std::vector<tray::TrayMenuEntry>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    // An item without a command cannot be chosen, so it gets two blanks, as wide as the marker,
    // and the labels stay aligned. A check item is marked as one that can be chosen, but its
    // checked state is not shown.
    if (const auto* item = std::get_if<tray::TrayItem>(&row)) {
      lines.push_back((item->command ? "> " : "  ") + item->label);
    } else if (const auto* check = std::get_if<tray::TrayCheckItem>(&row)) {
      lines.push_back("> " + check->label);
    } else {
      lines.push_back("---");
    }
  }
  return lines;
}

// A null agenda is allowed: it is handed on as it is to the row, title and tooltip functions and
// written as null.
nlohmann::json agenda_dump_object(AgendaStatus status, const DesktopAgenda* agenda, const LocalDateTime& now,
                                  UtcInstant updated_at, bool icon_loaded) {
  // The login flag is fixed and no rows are added before or after, so the dump does not vary with
  // the shell's own menu entries or login setting.
  auto rows = agenda_menu_rows({.status = status,
                                .agenda = agenda,
                                .now = now,
                                .updated_at = updated_at,
                                .open_at_login = false,
                                .leading_rows = {},
                                .trailing_rows = {}});
  // Title and tooltip are worked out at the same instant as the rows, so all three describe one
  // moment.
  return {{"status", std::string(agenda_status_name(status))},
          {"iconLoaded", icon_loaded},
          {"title", tray_title_text(agenda, now.instant)},
          {"tooltip", tray_tooltip_text(agenda, now.instant)},
          {"menu", menu_rows_as_text(rows)},
          {"agenda", agenda ? serialize_desktop_agenda(*agenda) : nlohmann::json(nullptr)}};
}

std::string agenda_dump_text(const nlohmann::json& object) {
  // Texts came through the JSON reader or are our own, so they are valid UTF-8; replacing
  // anything else keeps the writer from throwing all the same.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace agenda
