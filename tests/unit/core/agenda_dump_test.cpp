// The dump's record writers: every member present, times in UTC with the fewest fraction
// digits, floats that keep their fraction, and the menu rows as lines.
#include <gtest/gtest.h>

#include "agenda/dump.h"
#include "agenda_test_support.h"

namespace agenda_test {
namespace {

TEST(AgendaDump, TimesAreUtcWithTheFewestFractionDigitsThatHoldThem) {
  // Each offset is folded into UTC, so 00:30 at -03:30 becomes 04:00Z. Fractions grow in groups of
  // three digits: .5 is written .500, 250 microseconds take six digits, and whole seconds have
  // none. The 1969 row has a fraction before the epoch, which must still count forward from second
  // 59.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-14T18:30:00Z", "2026-12-14T18:30:00Z"},
      {"2026-12-14T20:05:00+01:00", "2026-12-14T19:05:00Z"},
      {"2026-12-14T00:30:00-03:30", "2026-12-14T04:00:00Z"},
      {"2026-12-14T18:30:00.5Z", "2026-12-14T18:30:00.500Z"},
      {"2026-12-14T18:30:00.000250Z", "2026-12-14T18:30:00.000250Z"},
      {"2026-12-14T18:30:00.000000007Z", "2026-12-14T18:30:00.000000007Z"},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.900Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agenda::format_rfc3339_utc(at(in)), out) << in;
}

TEST(AgendaDump, RecordsCarryEveryMemberWithNullForWhatIsAbsent) {
  agenda::AgendaEvent event{"a", "Ada", "e1", "Open Studio", at("2026-12-14T20:05:00+01:00"),
                            at("2026-12-14T21:00:00+01:00"), "/events/e1", std::nullopt};
  // The whole string is compared, so this also pins the alphabetical key order and that an absent
  // joinUrl is written as null, not left out.
  EXPECT_EQ(agenda::serialize_agenda_event(event).dump(),
            R"({"adminUrl":"/events/e1","artistId":"a","artistName":"Ada","endsAt":"2026-12-14T20:00:00Z",)"
            R"("eventId":"e1","joinUrl":null,"startsAt":"2026-12-14T19:05:00Z","title":"Open Studio"})");

  struct ReplayCase {
    std::optional<double> duration;
    const char* written;
  };
  // A whole number of seconds keeps its ".0", so it still reads as a float, and a very large one
  // takes an exponent.
  const ReplayCase replays[] = {{45.0, "45.0"}, {44.6, "44.6"}, {1e19, "1e+19"}, {std::nullopt, "null"}};
  for (const auto& c : replays) {
    agenda::AgendaReplay replay{"Ada", "Warmup", "ready", c.duration, std::nullopt, "/s"};
    EXPECT_EQ(agenda::serialize_agenda_replay(replay).dump(),
              std::string(R"({"artistName":"Ada","durationSeconds":)") + c.written +
                  R"(,"settingsUrl":"/s","status":"ready","title":"Warmup","watchUrl":null})");
  }
}

TEST(AgendaDump, RowsBecomeLines) {
  // Only a row with a command gets the "> " mark. The two check items differ in their checked
  // state, yet their lines have the same form, so the text does not tell whether an item is
  // ticked.
  std::vector<tray::TrayMenuEntry> rows{
      tray::item("Upcoming"),
      tray::item("Open Studio", tray::open_command("/e")),
      tray::check_item("Open at Login", tray::FixedCommand::toggle_login, true),
      tray::check_item("Off", tray::FixedCommand::toggle_login, false),
      tray::separator(),
  };
  EXPECT_EQ(agenda::menu_rows_as_text(rows),
            (std::vector<std::string>{"  Upcoming", "> Open Studio", "> Open at Login", "> Off", "---"}));
}

TEST(AgendaDump, TextIsPrettyWithUtf8AsIs) {
  // The keys go in as b, a, c and come out sorted, because nlohmann::json keeps objects in a
  // sorted map by default. Empty containers stay on one line, and the text ends with a newline.
  nlohmann::json object = {{"b", nlohmann::json::array()}, {"a", {"x\u2026", "\u00b7"}}, {"c", nlohmann::json::object()}};
  EXPECT_EQ(agenda::agenda_dump_text(object),
            "{\n  \"a\": [\n    \"x\u2026\",\n    \"\u00b7\"\n  ],\n  \"b\": [],\n  \"c\": {}\n}\n");
}

}  // namespace
}  // namespace agenda_test
