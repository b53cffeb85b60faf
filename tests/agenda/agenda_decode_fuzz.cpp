// Fuzz target: any bytes, read as JSON or as date-time text, must give a record or a failure
// text, never a crash. Decoded agendas must survive a round trip through JSON (object form and
// array form) unchanged, and the model and tray rows must accept whatever decodes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agenda/agenda_rows.h"
#include "agenda/model.h"
#include "agenda/records.h"
#include "agenda/rfc3339.h"
#include "agenda/text.h"

namespace {

using nlohmann::json;
using namespace agenda;

// Aborting is what reports a broken rule: the fuzzer takes it as a crash and keeps the input.
// Since this never returns, code after a failed check does not run, so results may be dereferenced
// right after checking them.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "oracle failed: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// RFC 3339 in UTC with all nine fraction digits; none outside four-digit years.
std::optional<std::string> full_rfc3339(UtcInstant instant) {
  // Rounds down to the day, also before 1970, where plain division would round towards zero. For
  // -1 second: (-1 - 86399) / 86400 = -1, so the second of the day is -1 + 86400 = 86399, which is
  // 23:59:59 on 31 December 1969.
  const std::int64_t day_count =
      instant.seconds >= 0 ? instant.seconds / 86400 : (instant.seconds - 86399) / 86400;
  const std::int64_t second_of_day = instant.seconds - day_count * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day_count}}};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09dZ", year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60), static_cast<int>(instant.nanos));
  return std::string(text);
}

// An absent text becomes null rather than being left out, so the array form keeps a value in every
// position.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

// The agenda back as JSON, objects or arrays by `as_arrays`. None when a time cannot be written.
std::optional<json> to_json(const DesktopAgenda& agenda, bool as_arrays) {
  // Writes one record in either form. The object sorts its fields by key, so the array form needs
  // `order` to put the values in their positions: an artist becomes [id, name]. A key in `order`
  // that is missing from `fields` makes at() throw.
  const auto record = [as_arrays](json::object_t fields, std::initializer_list<const char*> order) {
    if (!as_arrays) return json(std::move(fields));
    json array = json::array();
    for (const char* key : order) array.push_back(fields.at(key));
    return array;
  };
  json artists = json::array(), live = json::array(), upcoming = json::array(),
       replays = json::array();
  for (const auto& a : agenda.artists)
    artists.push_back(record({{"id", a.id}, {"name", a.name}}, {"id", "name"}));
  for (const auto& l : agenda.liveNow) {
    live.push_back(record({{"artistName", l.artistName},
                           {"eventId", l.eventId},
                           {"eventName", l.eventName},
                           {"adminUrl", l.adminUrl}},
                          {"artistName", "eventId", "eventName", "adminUrl"}));
  }
  for (const auto& e : agenda.upcoming) {
    const auto starts = full_rfc3339(e.startsAt);
    const auto ends = full_rfc3339(e.endsAt);
    // One time that cannot be written gives up the whole agenda. Leaving out just that event would
    // make the later comparison fail for no fault of the decoder.
    if (!starts || !ends) return std::nullopt;
    upcoming.push_back(record({{"artistId", e.artistId},
                               {"artistName", e.artistName},
                               {"eventId", e.eventId},
                               {"title", e.title},
                               {"startsAt", *starts},
                               {"endsAt", *ends},
                               {"adminUrl", e.adminUrl},
                               {"joinUrl", optional_text(e.joinUrl)}},
                              {"artistId", "artistName", "eventId", "title", "startsAt", "endsAt",
                               "adminUrl", "joinUrl"}));
  }
  for (const auto& r : agenda.todaysReplays) {
    replays.push_back(
        record({{"artistName", r.artistName},
                {"title", r.title},
                {"status", r.status},
                {"durationSeconds", r.durationSeconds ? json(*r.durationSeconds) : json()},
                {"watchUrl", optional_text(r.watchUrl)},
                {"settingsUrl", optional_text(r.settingsUrl)}},
               {"artistName", "title", "status", "durationSeconds", "watchUrl", "settingsUrl"}));
  }
  // The outer record follows the same form, so with `as_arrays` the result is arrays at every
  // level.
  return record(
      {{"artists", artists}, {"liveNow", live}, {"upcoming", upcoming}, {"todaysReplays", replays}},
      {"artists", "liveNow", "upcoming", "todaysReplays"});
}

void check_round_trip(const DesktopAgenda& agenda, bool as_arrays) {
  auto written = to_json(agenda, as_arrays);
  if (!written) return;
  // Through text as well, as the service's answer arrives.
  auto reread = decode_desktop_agenda(json::parse(written->dump()));
  check(reread.has_value(), "a written agenda decodes");
  check(*reread == agenda, "a written agenda decodes to the same agenda");
}

void check_model(const DesktopAgenda& agenda, UtcInstant now) {
  // The empty set means no event counts as already reminded.
  const auto due = due_reminders(&agenda, now, {});
  for (const AgendaEvent* event : due) {
    const auto ms = milliseconds_between(event->startsAt, now);
    // An event that starts exactly at `now` gives 0 and must not be due; one exactly the full lead
    // away still may be.
    check(ms >= 1 && ms <= reminder_lead_milliseconds, "due reminders start within five minutes");
  }
  (void)tray_title_text(&agenda, now);
  (void)tray_tooltip_text(&agenda, now);
  for (const AgendaReplay& replay : agenda.todaysReplays) (void)replay_status_text(replay);
  AgendaMenuInput input;
  // An error status together with an agenda is a real state: store_outcome keeps the last agenda
  // when a refresh fails.
  input.status = AgendaStatus::Error;
  input.agenda = &agenda;
  input.now = local_date_time(now);
  input.updated_at = now;
  const auto rows = agenda_menu_rows(std::move(input));
  // This must hold even when all the agenda's lists are empty, as no leading or trailing rows are
  // passed in.
  check(rows.size() >= 5, "the fixed rows are always there");
}

void check_date_text(std::string_view text) {
  const auto instant = parse_rfc3339(text);
  if (!instant) {
    check(!instant.error().empty(), "a date failure has a text");
    return;
  }
  check(instant->nanos >= 0 && instant->nanos < 1'000'000'000, "nanoseconds within a second");
  const auto written = full_rfc3339(*instant);
  // An offset can push a date out of the writable years: 9999-12-31T23:59:59-01:00 falls in year
  // 10000 in UTC. Such an instant is not compared.
  if (!written) return;
  const auto reread = parse_rfc3339(*written);
  check(reread.has_value() && *reread == *instant, "a written date-time reads back the same");
}

void check_label(std::string_view text) {
  for (std::size_t limit : {0, 1, 2, 5, 60}) {
    const std::string cut = truncate_chars(text, limit);
    // Limit 0 may still leave one character, as max(0, 1) is 1; from 1 upwards the limit itself is
    // the bound.
    check(count_chars(cut) <= std::max<std::size_t>(limit, 1), "a label is cut to its limit");
  }
}

}  // namespace

// The fuzzer calls this once before the first input, so all inputs see the same zone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight saving time, so day bounds move under the tray texts.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

// Each input is used twice: as raw text for the date and label checks, then as JSON for the
// decoders. Returning 0 early is a normal end for input that does not parse or decode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_date_text(text);
  check_label(text);

  // Without exceptions, malformed JSON comes back as a discarded value instead of a throw that
  // would end the run.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;

  (void)decode_agenda_event(json(value));
  (void)decode_agenda_replay(json(value));
  // Decoded twice from equal values, to show that the result depends on the input alone. Only the
  // last call may consume `value`; the ones before it get copies.
  auto first = decode_desktop_agenda(json(value));
  auto second = decode_desktop_agenda(std::move(value));
  check(first.has_value() == second.has_value(), "decoding is deterministic");
  if (!first) {
    check(!first.error().message.empty() && first.error() == second.error(),
          "a failure has one stable text");
    return 0;
  }
  check(*first == *second, "decoding is deterministic");
  check_round_trip(*first, false);
  check_round_trip(*first, true);
  // A fixed instant instead of the clock, so a saved input gives the same result when it is run
  // again.
  check_model(*first, UtcInstant{1'765'000'000, 0});
  if (!first->upcoming.empty()) {
    const UtcInstant start = first->upcoming.front().startsAt;
    // The two edges of the reminder window for the first event: at its start the distance is 0
    // milliseconds, and 300 seconds earlier it is 300,000, exactly five minutes.
    check_model(*first, start);
    check_model(*first, UtcInstant{start.seconds - 300, start.nanos});
  }
  return 0;
}
