/*
 * Checks the tray menu built from an agenda, row by row, as lines of text. A line starts with a
 * mark for the kind of row and ends in brackets with the command it sends; plain rows carry their
 * position in the menu, so an added or lost row above shifts the numbers below it. The tests go
 * from a full menu to the status rows, the limits on count and length, and then the functions that
 * word an event's day and drop copies of the next event. Clock texts depend on the time zone, so
 * tests that compare them set it first.
 */
#include "agenda/agenda_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agenda_test_support.h"

namespace {

using namespace agenda;
using agenda_test::at;
using agenda_test::plus_ms;
using agenda_test::row_lines;
using Lines = std::vector<std::string>;

// Turns the moment into local time on the spot, so a test that cares about the zone must set it
// before calling this. The input keeps only a pointer to the agenda, which has to outlive the
// building of the rows; null means there is none.
AgendaMenuInput input_at(const char* now, AgendaStatus status, const DesktopAgenda* agenda) {
  AgendaMenuInput input;
  input.status = status;
  input.agenda = agenda;
  input.now = local_date_time(at(now));
  return input;
}

// Appends the rows that close the menu when no extra rows are handed in, no update time is known
// and opening at login is off.
Lines with_fixed_rows(Lines agenda_rows) {
  for (const char* row :
       {"> Open Brannowick [show-window]", "> Refresh [agenda-refresh]", "---",
        "[ ] Open at Login [toggle-login]", "> Quit Brannowick [quit-completely]"}) {
    agenda_rows.push_back(row);
  }
  return agenda_rows;
}

// At 18:00Z the next event, at 19:05Z, is 65 minutes away and reads "in 1h 05m". The fixture lists
// that event twice, yet it appears once, as Next, and not again under Upcoming. Durations are
// rounded: 44.6 seconds reads 45s and 150 seconds reads 3 min. A replay that can't be opened is a
// plain row with a position.
TEST(AgendaMenuRows, BusyAgendaWithHandedInRows) {
  agenda_test::ScopedTimeZone zone(agenda_test::central_europe);
  const DesktopAgenda agenda = agenda_test::fixture_agenda("busy.json");
  AgendaMenuInput input = input_at("2026-12-14T18:00:00Z", AgendaStatus::Ok, &agenda);  // Mon 19:00
  // Appears in the Refresh row as local time: 17:59Z is 6:59 PM in this zone.
  input.updated_at = at("2026-12-14T17:59:00Z");
  input.open_at_login = true;
  // Leading rows go between the agenda and Open Brannowick, trailing rows after the separator that
  // follows Refresh.
  input.leading_rows = {tray::item("Bridge: running")};
  input.trailing_rows = {tray::item("Check for Updates\u2026", tray::FixedCommand::check_updates)};

  const Lines expected{
      "> \u25CF LIVE \u00B7 Studio Jam \u00B7 Mira Holt "
      "[open:https://brannowick.example/events/ev-live]",
      "---",
      "> Next: Portrait Critique \u00B7 in 1h 05m [open:https://brannowick.example/call/ev-next]",
      "  Today 8:05 PM \u00B7 Jon Vega [row-3]",
      "> Join Call [open:https://brannowick.example/call/ev-next]",
      "> Event Details [open:https://brannowick.example/events/ev-next]",
      "---",
      "  Upcoming [row-7]",
      "> Tomorrow 12:10 AM \u00B7 Ink Basics \u00B7 Mira Holt [open:/events/ev-tomorrow]",
      "> Fri 7:00 PM \u00B7 Figure Drawing Marathon: Hands, Feet and Everything in\u2026 "
      "[open:https://brannowick.example/events/ev-fri]",
      "---",
      "  Today's Replays [row-11]",
      "> Warmup \u00B7 Mira Holt \u00B7 Ready \u00B7 45s [open:https://brannowick.example/watch/1]",
      "> Color Study \u00B7 Jon Vega \u00B7 Ready \u00B7 3 min "
      "[open:https://brannowick.example/replays/2/settings]",
      "  Late Stream \u00B7 Mira Holt \u00B7 Processing\u2026 [row-14]",
      "> Broken \u00B7 Jon Vega \u00B7 Failed [open:https://brannowick.example/watch/4]",
      "> Q&A \u00B7 Mira Holt \u00B7 Ready [open:https://brannowick.example/replays/5/settings]",
      "  Draft \u00B7 Jon Vega \u00B7 No recording [row-17]",
      "> All Replays [open:/artist/art-1/live/replays]",
      "---",
      "  Bridge: running [row-20]",
      "> Open Brannowick [show-window]",
      "> Refresh (updated 6:59 PM) [agenda-refresh]",
      "---",
      "> Check for Updates\u2026 [check-updates]",
      "[x] Open at Login [toggle-login]",
      "> Quit Brannowick [quit-completely]",
  };
  EXPECT_EQ(row_lines(agenda_menu_rows(std::move(input))), expected);
}

// With no agenda the status alone decides the rows. Ok adds none, so the menu then consists of the
// fixed rows.
TEST(AgendaMenuRows, StatusRowsWithoutAnAgenda) {
  const std::pair<AgendaStatus, Lines> cases[] = {
      {AgendaStatus::Loading, {"  Loading your agenda\u2026 [row-0]"}},
      {AgendaStatus::Ok, {}},
      {AgendaStatus::SignedOut,
       {"  Signed out of Brannowick [row-0]", "> Sign in\u2026 [open:/login]"}},
      {AgendaStatus::Error,
       {"  Could not reach Brannowick [row-0]", "> Try Again [agenda-refresh]"}},
  };
  for (const auto& [status, status_rows] : cases) {
    EXPECT_EQ(row_lines(agenda_menu_rows(input_at("2026-12-14T18:00:00Z", status, nullptr))),
              with_fixed_rows(status_rows))
        << agenda_status_name(status);
  }
}

TEST(AgendaMenuRows, StatusRowsWithAKeptAgenda) {
  const DesktopAgenda empty;
  // The braces stand for the row's position, filled in below because the sign-in rows push this
  // section down.
  const Lines empty_section{"  Nothing scheduled in the next 7 days [row-{}]", "---",
                            "  Today's Replays [row-{}]", "  No replays yet today [row-{}]", "---"};
  const auto section_from = [&](std::size_t first_row, Lines before) {
    for (std::string line : empty_section) {
      if (auto brace = line.find("{}"); brace != std::string::npos) {
        // The lines gathered so far give the position, so this must happen before the line itself
        // is added. After the two sign-in rows the first line becomes row-2, and after the
        // separator the replay heading becomes row-4.
        line.replace(brace, 2, std::to_string(first_row + before.size()));
      }
      before.push_back(line);
    }
    return with_fixed_rows(before);
  };
  const std::pair<AgendaStatus, Lines> cases[] = {
      {AgendaStatus::Loading, section_from(0, {})},
      {AgendaStatus::Ok, section_from(0, {})},
      // A failed refresh shows the last agenda and says nothing about the failure.
      {AgendaStatus::Error, section_from(0, {})},
      {AgendaStatus::SignedOut,
       section_from(0, {"  Signed out of Brannowick [row-0]", "> Sign in\u2026 [open:/login]"})},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(row_lines(agenda_menu_rows(input_at("2026-12-14T18:00:00Z", status, &empty))),
              expected)
        << agenda_status_name(status);
  }
}

// An event of one hour whose page address is made from its id and which has no call link. The id
// is copied, not moved, because the address needs it too.
AgendaEvent event(std::string id, std::string title, UtcInstant starts) {
  return AgendaEvent{
      "art",           "Ada",       id, std::move(title), starts, plus_ms(starts, 3'600'000),
      "/events/" + id, std::nullopt};
}

// The live session and the upcoming event share an id, and the event gets no row of its own. Both
// sections still end in a separator, so two stand in a row.
TEST(AgendaMenuRows, LiveWithoutUpcomingHasNoNothingScheduledRow) {
  DesktopAgenda agenda;
  agenda.liveNow = {{"Ada", "ev", "Jam", "/live/ev"}};
  agenda.upcoming = {event("ev", "Jam", at("2026-12-14T17:00:00Z"))};  // the live one
  const Lines rows =
      row_lines(agenda_menu_rows(input_at("2026-12-14T18:00:00Z", AgendaStatus::Ok, &agenda)));
  EXPECT_EQ(Lines(rows.begin(), rows.begin() + 6),
            (Lines{"> \u25CF LIVE \u00B7 Jam \u00B7 Ada [open:/live/ev]", "---", "---",
                   "  Today's Replays [row-3]", "  No replays yet today [row-4]", "---"}));
}

// The event lasts until 18:50, so ten minutes after its start it is still the next one and reads
// "now". Without a call link there is no Join Call row and the Next row opens the event's page.
TEST(AgendaMenuRows, NextEventWithoutJoinUrlOpensItsPage) {
  agenda_test::ScopedTimeZone zone("UTC0");
  DesktopAgenda agenda;
  agenda.upcoming = {event("ev", "Crit", at("2026-12-14T17:50:00Z"))};  // started 10 min ago
  const Lines rows =
      row_lines(agenda_menu_rows(input_at("2026-12-14T18:00:00Z", AgendaStatus::Ok, &agenda)));
  EXPECT_EQ(
      Lines(rows.begin(), rows.begin() + 4),
      (Lines{"> Next: Crit \u00B7 now [open:/events/ev]", "  Today 5:50 PM \u00B7 Ada [row-1]",
             "> Event Details [open:/events/ev]", "---"}));
}

// Of the ten events T0 becomes the Next row, T1 to T8 fill the list and T9 is left out. That puts
// the Upcoming heading at row 4 and the replay heading at row 14, with R0 to R5 below it.
TEST(AgendaMenuRows, AtMostEightUpcomingAndSixReplays) {
  const UtcInstant now = at("2026-12-14T18:00:00Z");
  DesktopAgenda agenda;
  for (int i = 0; i < 10; ++i) {
    agenda.upcoming.push_back(
        event("e" + std::to_string(i), "T" + std::to_string(i), plus_ms(now, (i + 1) * 3'600'000)));
    agenda.todaysReplays.push_back({"Ada", "R" + std::to_string(i), "failed", {}, {}, {}});
  }
  const Lines rows =
      row_lines(agenda_menu_rows(input_at("2026-12-14T18:00:00Z", AgendaStatus::Ok, &agenda)));
  const auto upcoming = std::find(rows.begin(), rows.end(), "  Upcoming [row-4]");
  ASSERT_NE(upcoming, rows.end());
  const auto after = std::find(upcoming, rows.end(), "---");
  EXPECT_EQ(after - upcoming - 1, 8);
  // Looks for the title and artist alone, because no zone is set here and the time in front of
  // them depends on the machine.
  EXPECT_NE((after - 1)->find("T8 \u00B7 Ada"), std::string::npos) << *(after - 1);
  const auto replays = std::find(rows.begin(), rows.end(), "  Today's Replays [row-14]");
  ASSERT_NE(replays, rows.end());
  EXPECT_EQ(*(replays + 6), "  R5 \u00B7 Ada \u00B7 Failed [row-20]");
  EXPECT_EQ(*(replays + 7), "---");
}

TEST(AgendaMenuRows, LabelLimitsCountCharacters) {
  agenda_test::ScopedTimeZone zone("UTC0");
  const std::string fifty(50, 'x');  // "● LIVE · " + 50 + " · Ada" is 65 characters
  DesktopAgenda agenda;
  agenda.liveNow = {{"Ada", "live", fifty, "/live"}};
  // "Tomorrow 7:00 PM · " + 40 + " · Ada" is 65 characters; the day row is never cut.
  const std::string long_artist(80, 'A');
  agenda.upcoming = {event("n", "next", at("2026-12-15T19:00:00Z")),
                     event("u", std::string(40, 'y'), at("2026-12-15T19:00:00Z"))};
  agenda.upcoming[0].artistName = long_artist;
  const Lines rows =
      row_lines(agenda_menu_rows(input_at("2026-12-14T18:00:00Z", AgendaStatus::Ok, &agenda)));
  // The cut leaves 59 characters and the ellipsis. The bullet takes three bytes and the middle dot
  // two, so counting bytes would cut earlier; the upcoming row below, just as long, stays whole
  // because its limit is higher.
  EXPECT_EQ(rows[0], "> \u25CF LIVE \u00B7 " + fifty + "\u2026 [open:/live]");
  EXPECT_EQ(rows[3], "  Tomorrow 7:00 PM \u00B7 " + long_artist + " [row-3]");
  EXPECT_EQ(rows[7],
            "> Tomorrow 7:00 PM \u00B7 " + std::string(40, 'y') + " \u00B7 Ada [open:/events/u]");
}

struct DayCase {
  const char* zone;
  const char* now;
  const char* start;
  const char* text;
};

TEST(EventDayAndTime, LocalCalendarDaysAcrossClockChanges) {
  // Days are told apart by local date and not by hours passed. In Central Europe 2026-10-24T22:30Z
  // is already 00:30 on the 25th, so an event 24 hours later, at 23:30, is still Today. Seen from
  // an hour earlier, 23:30 on the 24th, the same event is 25 hours away and yet Tomorrow.
  const DayCase cases[] = {
      {"UTC0", "2026-12-14T08:00:00Z", "2026-12-14T21:05:00Z", "Today 9:05 PM"},
      {"UTC0", "2026-12-14T08:00:00Z", "2026-12-15T00:30:00Z", "Tomorrow 12:30 AM"},
      {"UTC0", "2026-12-14T08:00:00Z", "2026-12-14T12:00:00Z", "Today 12:00 PM"},
      {agenda_test::central_europe, "2026-12-14T18:00:00Z", "2026-12-18T18:00:00Z", "Fri 7:00 PM"},
      // Began on the previous local day and still running.
      {agenda_test::central_europe, "2026-12-13T23:30:00Z", "2026-12-13T22:00:00Z", "Sun 11:00 PM"},
      // Spring forward in New York: 02:00 EST jumps to 03:00 EDT on 8 March.
      {agenda_test::new_york, "2026-03-08T04:30:00Z", "2026-03-08T05:10:00Z", "Tomorrow 12:10 AM"},
      {agenda_test::new_york, "2026-03-08T04:30:00Z", "2026-03-08T07:30:00Z", "Tomorrow 3:30 AM"},
      {agenda_test::new_york, "2026-03-08T04:30:00Z", "2026-03-10T00:30:00Z", "Mon 8:30 PM"},
      // Fall back in Central Europe: 25 October has 25 hours, 02:30 comes twice.
      {agenda_test::central_europe, "2026-10-24T22:30:00Z", "2026-10-25T00:30:00Z",
       "Today 2:30 AM"},
      {agenda_test::central_europe, "2026-10-24T22:30:00Z", "2026-10-25T01:30:00Z",
       "Today 2:30 AM"},
      {agenda_test::central_europe, "2026-10-24T22:30:00Z", "2026-10-25T22:30:00Z",
       "Today 11:30 PM"},
      {agenda_test::central_europe, "2026-10-24T21:30:00Z", "2026-10-25T22:30:00Z",
       "Tomorrow 11:30 PM"},
  };
  for (const DayCase& c : cases) {
    // Set anew for each case and before either time is converted, since both the current day and
    // the event's text follow it.
    agenda_test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(event_day_and_time(at(c.start), local_date_time(at(c.now))), c.text)
        << c.zone << " " << c.now << " " << c.start;
  }
}

// Copies are found by comparing whole events. The moved and the renamed one share the next event's
// id but differ in one field, so both stay, in their given order, while both entries equal to
// `next` go.
TEST(OtherUpcoming, LeavesOutExactCopiesOfTheNextEvent) {
  const UtcInstant start = at("2026-12-14T19:00:00Z");
  const AgendaEvent next = event("a", "A", start);
  AgendaEvent moved = next;
  moved.startsAt = plus_ms(start, 60'000);
  AgendaEvent renamed = next;
  renamed.title = "A2";
  const std::vector<const AgendaEvent*> events{&next, &moved, &next, &renamed};
  EXPECT_EQ(other_upcoming(events, next), (std::vector<const AgendaEvent*>{&moved, &renamed}));
}

}  // namespace
