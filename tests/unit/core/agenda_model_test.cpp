/*
 * Checks the agenda's pure decisions: which events are still to come, what the tray's title and
 * tooltip say, how start times and replay states are worded, and which reminders are due. Nothing
 * reads the real clock: the tests pass one fixed instant and place events around it by
 * milliseconds, so a limit can be tested on both sides. Small builders make events and sessions
 * from an id, and most expectations on lists compare ids in order. The reminder tests build on
 * each other, since the due check is given the keys that the key function makes.
 */
#include <gtest/gtest.h>

#include "agenda/model.h"
#include "agenda/text.h"
#include "agenda_test_support.h"

namespace {

using namespace agenda;
using agenda_test::at;
using agenda_test::plus_ms;

const UtcInstant now = at("2026-12-14T18:00:00Z");

// The start and end have the same type, so swapping them compiles without complaint. Title and
// link derive from the id, which lets a test tell from the text which event was chosen.
AgendaEvent event(std::string id, UtcInstant starts, UtcInstant ends) {
  return AgendaEvent{"art", "Ada", id, "Title " + id, starts, ends, "/events/" + id, std::nullopt};
}

AgendaLiveSession live(std::string id) {
  return AgendaLiveSession{"Ada", id, "Live " + id, "/live/" + id};
}

std::vector<std::string> ids(const std::vector<const AgendaEvent*>& events) {
  std::vector<std::string> out;
  for (const AgendaEvent* e : events) out.push_back(e->eventId);
  return out;
}

// An event must end strictly after now to stay: one ending at now is dropped, one ending 1 ms
// later is kept. Live sessions are matched by exact id, so "on-air" goes although it starts in an
// hour, while "On-Air" stays.
TEST(UpcomingNotLive, DropsEndedAndLiveEventsKeepsRunningOnes) {
  DesktopAgenda agenda;
  agenda.liveNow = {live("on-air")};
  agenda.upcoming = {
      event("ends-now", plus_ms(now, -3'600'000), now),
      event("on-air", plus_ms(now, 3'600'000), plus_ms(now, 7'200'000)),
      event("running", plus_ms(now, -600'000), plus_ms(now, 3'600'000)),
      event("ends-in-1ms", plus_ms(now, -3'600'000), plus_ms(now, 1)),
      event("later", plus_ms(now, 3'600'000), plus_ms(now, 7'200'000)),
      event("On-Air", plus_ms(now, 3'600'000), plus_ms(now, 7'200'000)),
  };
  EXPECT_EQ(ids(upcoming_not_live(agenda, now)),
            (std::vector<std::string>{"running", "ends-in-1ms", "later", "On-Air"}));
  ASSERT_NE(next_event(agenda, now), nullptr);
  // The next event may already have started; it is the first one left after the filtering.
  EXPECT_EQ(next_event(agenda, now)->eventId, "running");
  EXPECT_EQ(next_event(DesktopAgenda{}, now), nullptr);
}

struct HeadlineCase {
  const char* name;
  DesktopAgenda agenda;
  const char* title;
  const char* tooltip;
};

TEST(AgendaHeadline, TitleAndTooltip) {
  DesktopAgenda live_and_next;
  live_and_next.liveNow = {live("a"), live("b")};
  live_and_next.upcoming = {event("soon", plus_ms(now, 60'000), plus_ms(now, 120'000))};
  DesktopAgenda almost_a_day;
  // The one-day limit is checked on the milliseconds, not on the wording: 86,399,999 ms already
  // rounds to "in 1d" and is shown, while 86,400,000 ms leaves the title empty.
  almost_a_day.upcoming = {event("x", plus_ms(now, 86'399'999), plus_ms(now, 90'000'000))};
  DesktopAgenda a_day;
  a_day.upcoming = {event("x", plus_ms(now, 86'400'000), plus_ms(now, 90'000'000))};
  DesktopAgenda running;
  running.upcoming = {event("x", plus_ms(now, -600'000), plus_ms(now, 3'600'000))};
  DesktopAgenda soon;
  soon.upcoming = {event("x", plus_ms(now, 3'900'000), plus_ms(now, 7'200'000))};

  const HeadlineCase cases[] = {
      {"first live session wins", live_and_next, "LIVE", "LIVE \u00B7 Live a"},
      {"next event just inside a day", almost_a_day, "in 1d", "Title x \u00B7 in 1d"},
      {"next event a full day ahead", a_day, "", "Brannowick"},
      {"running event", running, "now", "Title x \u00B7 now"},
      {"soon", soon, "in 1h 05m", "Title x \u00B7 in 1h 05m"},
      {"empty agenda", DesktopAgenda{}, "", "Brannowick"},
  };
  for (const HeadlineCase& c : cases) {
    EXPECT_EQ(tray_title_text(&c.agenda, now), c.title) << c.name;
    EXPECT_EQ(tray_tooltip_text(&c.agenda, now), c.tooltip) << c.name;
  }
  // No agenda at all gives the same texts as an empty one.
  EXPECT_EQ(tray_title_text(nullptr, now), "");
  EXPECT_EQ(tray_tooltip_text(nullptr, now), "Brannowick");
}

TEST(RelativeStartText, RoundsToMinutesHoursAndDays) {
  // Minutes round to the nearest, halves up, but never below 1. The unit is chosen after that
  // rounding: 3,570,000 ms is 59.5 minutes, which becomes 60 and so "in 1h". Days are rounded from
  // the milliseconds instead: 129,599,999 ms is just under 1.5 days and gives 1, though its
  // rounded 2,160 minutes would be exactly 1.5.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "in 1m"},
      {29'999, "in 1m"},
      {30'000, "in 1m"},
      {89'999, "in 1m"},
      {90'000, "in 2m"},
      {3'540'000, "in 59m"},
      {3'570'000, "in 1h"},
      {3'600'000, "in 1h"},
      {3'660'000, "in 1h 01m"},
      {3'900'000, "in 1h 05m"},
      {86'340'000, "in 23h 59m"},
      {86'370'000, "in 1d"},
      {129'599'999, "in 1d"},
      {129'600'000, "in 2d"},
      {864'000'000, "in 10d"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(relative_start_text(plus_ms(now, ms), now, std::nullopt), text) << ms;
  }
}

TEST(RelativeStartText, StartedEventsAreNowUntilTheyEnd) {
  const UtcInstant past = plus_ms(now, -600'000);
  EXPECT_EQ(relative_start_text(now, now, std::nullopt), "now");
  EXPECT_EQ(relative_start_text(past, now, std::nullopt), "now");
  EXPECT_EQ(relative_start_text(past, now, plus_ms(now, 1)), "now");
  // The end is exclusive: an event ending at now has no text, whereas one without a known end
  // stays "now".
  EXPECT_EQ(relative_start_text(past, now, now), "");
  EXPECT_EQ(relative_start_text(past, now, plus_ms(now, -1)), "");
  // Less than a millisecond ahead counts as 0 ms: already started.
  EXPECT_EQ(relative_start_text(UtcInstant{now.seconds, 600'000}, now, std::nullopt), "now");
}

TEST(ReplayStatusText, ByStatusAndDuration) {
  // The status must match exactly, so "Ready" counts as unknown, and a duration matters only when
  // ready. Seconds or minutes is decided before rounding: 59.6 is under 60 and reads "60s", while
  // 60.0 reads "1 min". Half minutes round up: 150 s is 2.5 and gives 3.
  const std::pair<AgendaReplay, const char*> cases[] = {
      {{"", "", "processing", 12.0, {}, {}}, "Processing\u2026"},
      {{"", "", "failed", {}, {}, {}}, "Failed"},
      {{"", "", "ready", {}, {}, {}}, "Ready"},
      {{"", "", "ready", 44.6, {}, {}}, "Ready \u00B7 45s"},
      {{"", "", "ready", 59.4, {}, {}}, "Ready \u00B7 59s"},
      {{"", "", "ready", 59.6, {}, {}}, "Ready \u00B7 60s"},
      {{"", "", "ready", 60.0, {}, {}}, "Ready \u00B7 1 min"},
      {{"", "", "ready", 89.0, {}, {}}, "Ready \u00B7 1 min"},
      {{"", "", "ready", 90.0, {}, {}}, "Ready \u00B7 2 min"},
      {{"", "", "ready", 150.0, {}, {}}, "Ready \u00B7 3 min"},
      {{"", "", "ready", 0.2, {}, {}}, "Ready \u00B7 0s"},
      {{"", "", "Ready", 90.0, {}, {}}, "No recording"},
      {{"", "", "", {}, {}, {}}, "No recording"},
      {{"", "", "archived", {}, {}, {}}, "No recording"},
  };
  for (const auto& [replay, text] : cases) {
    EXPECT_EQ(replay_status_text(replay), text)
        << replay.status << " " << replay.durationSeconds.value_or(-1);
  }
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  const std::string sixty(60, 'a');
  const std::string bullets = "\u25CF\u25CF\u25CF\u00B7\u00B7";  // 5 characters, 13 bytes
  // The ellipsis counts towards the limit: 61 characters cut to 60 keep 59. White space before the
  // cut is then trimmed, so the result can be shorter still. With limit 0 a non-empty text still
  // becomes the ellipsis, one character over. The stray bytes stand in a literal of their own
  // because the hex escape would otherwise take in "abc" as further digits.
  const struct {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {sixty, 60, sixty},
      {sixty + "b", 60, std::string(59, 'a') + "\u2026"},
      {bullets, 5, bullets},
      {bullets, 4, "\u25CF\u25CF\u25CF\u2026"},
      {"\u25CF LIVE \u00B7 x", 3, "\u25CF\u2026"},  // the cut falls after a blank
      {"ab\u3000\u3000cd", 5, "ab\u2026"},          // Unicode white space is trimmed
      {"abc", 0, "\u2026"},
      {"abc", 1, "\u2026"},
      {"", 0, ""},
      {"\xFF\xFE"
       "abc",
       3, "\xFF\xFE\u2026"},  // stray bytes count one each
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

TEST(ReminderKey, IdAndUtcStartWithMilliseconds) {
  // The key uses the UTC time, so 19:30 at +01:00 gives 18:30, with exactly three fraction digits
  // even for whole seconds and a year padded to four.
  AgendaEvent e = event("ev-1", at("2025-03-01T19:30:00.123456+01:00"), now);
  EXPECT_EQ(reminder_key(e), "ev-1@2025-03-01T18:30:00.123Z");
  e.startsAt = at("0999-01-02T03:04:05Z");
  EXPECT_EQ(reminder_key(e), "ev-1@0999-01-02T03:04:05.000Z");
}

TEST(DueReminders, FiveMinuteWindowOncePerStart) {
  DesktopAgenda agenda;
  agenda.upcoming = {
      event("at-5min", plus_ms(now, 300'000), plus_ms(now, 900'000)),
      event("too-early", plus_ms(now, 300'001), plus_ms(now, 900'000)),
      event("starts-now", now, plus_ms(now, 900'000)),
      event("in-1ms", plus_ms(now, 1), plus_ms(now, 900'000)),
      event("past", plus_ms(now, -1), plus_ms(now, 900'000)),
  };
  // The window excludes now itself and includes the far edge: 1 ms and 300,000 ms ahead are due, 0
  // and 300,001 are not.
  EXPECT_EQ(ids(due_reminders(&agenda, now, {})), (std::vector<std::string>{"at-5min", "in-1ms"}));

  // The set holds keys, not ids, so it silences only this start of the first event.
  std::unordered_set<std::string> reminded{reminder_key(agenda.upcoming[0])};
  EXPECT_EQ(ids(due_reminders(&agenda, now, reminded)), (std::vector<std::string>{"in-1ms"}));
  // Moved to a later start: a new key, due again.
  agenda.upcoming[0].startsAt = plus_ms(now, 240'000);
  EXPECT_EQ(ids(due_reminders(&agenda, now, reminded)),
            (std::vector<std::string>{"at-5min", "in-1ms"}));
  EXPECT_TRUE(due_reminders(nullptr, now, {}).empty());
}

}  // namespace
