// The agenda request: the local day window across clock changes, the exact request address,
// and what every kind of answer means.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "agenda/request.h"
#include "agenda_test_support.h"
#include "url/url.h"

namespace agenda_test {
namespace {

using agenda::AgendaFailed;
using agenda::AgendaLoaded;
using agenda::AgendaSignedOut;
using agenda::AgendaStatus;

// Builds the request address for the given zone and moment, then undoes its encoding and returns
// the day's start and end as text. The text keeps the offset, so a bound that names the right
// instant with the wrong offset still fails the comparison.
std::pair<std::string, std::string> day_bounds(const char* zone, const char* now) {
  // Must come before the address is built, because the day window is worked out in the zone in
  // force at that moment.
  ScopedTimeZone in_zone(zone);
  auto origin = url::parse("http://127.0.0.1:8123/");
  std::string address = agenda::agenda_request_url(*origin, at(now));
  auto parsed = url::parse(address);
  // Read the bounds back the way the service does: decode the query, parse the JSON.
  std::string query = *parsed->query;
  std::string decoded;
  // Everything after "input=" is taken as the value, which holds as long as the query has this one
  // parameter.
  for (std::size_t i = std::string("input=").size(); i < query.size(); ++i) {
    if (query[i] == '+') {
      decoded += ' ';
    } else if (query[i] == '%' && i + 2 < query.size()) {
      // Two hexadecimal digits make one byte: "%2B" gives 43, a plus sign. The plus of an offset
      // such as +01:00 has to arrive this way, since a bare one was turned into a space above.
      decoded += static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits just used; the loop's own step moves past the percent sign.
      i += 2;
    } else {
      decoded += query[i];
    }
  }
  auto json = nlohmann::json::parse(decoded);
  EXPECT_EQ(json["json"]["horizonDays"], 7);
  return {json["json"]["dayStart"].get<std::string>(), json["json"]["dayEnd"].get<std::string>()};
}

// Zones written as rules use the POSIX sign, which counts hours west of UTC: "CET-1" is UTC+1 and
// "NST3:30" is UTC-3:30.
struct DayCase {
  const char* what;
  const char* zone;
  const char* now;
  const char* day_start;
  const char* day_end;
};

TEST(AgendaRequest, DayWindowIsTheLocalDayAcrossClockChanges) {
  // In "STD3DST,M3.2.0/0,M11.1.0/1" summer time starts on the second Sunday of March at 00:00 and
  // ends on the first Sunday of November at 01:00. On 8 March 2026 the clock jumps from 00:00 to
  // 01:00, so the window runs from 03:00Z to 02:00Z the next day, 23 hours. On 1 November it runs
  // from 02:00Z to 03:00Z, 25 hours, so adding 24 hours to the start would miss both ends.
  const DayCase cases[] = {
      {"UTC", "UTC0", "2026-12-14T12:00:00Z", "2026-12-14T00:00:00.000+00:00", "2026-12-15T00:00:00.000+00:00"},
      {"east of UTC, local date ahead of UTC's", "CET-1", "2026-12-13T23:30:00Z", "2026-12-14T00:00:00.000+01:00",
       "2026-12-15T00:00:00.000+01:00"},
      {"west of UTC, half-hour offset", "NST3:30", "2026-12-15T02:00:00Z", "2026-12-14T00:00:00.000-03:30",
       "2026-12-15T00:00:00.000-03:30"},
      // Midnight skipped: the day starts at 01:00 with the summer offset; the day before ends there.
      {"midnight skipped", "STD3DST,M3.2.0/0,M11.1.0/1", "2026-03-08T12:00:00Z", "2026-03-08T01:00:00.000-02:00",
       "2026-03-09T00:00:00.000-02:00"},
      {"day before a skipped midnight", "STD3DST,M3.2.0/0,M11.1.0/1", "2026-03-07T12:00:00Z",
       "2026-03-07T00:00:00.000-03:00", "2026-03-08T01:00:00.000-02:00"},
      // Midnight repeated: the earlier of the two; the day has 25 hours.
      {"midnight repeated", "STD3DST,M3.2.0/0,M11.1.0/1", "2026-11-01T12:00:00Z", "2026-11-01T00:00:00.000-02:00",
       "2026-11-02T00:00:00.000-03:00"},
      {"two hours skipped", "STD3DST1,M3.2.0/0,M11.1.0/1", "2026-03-08T12:00:00Z", "2026-03-08T02:00:00.000-01:00",
       "2026-03-09T00:00:00.000-01:00"},
      {"three hours skipped", "STD3DST0,M3.2.0/0,M11.1.0/1", "2026-03-08T12:00:00Z", "2026-03-08T03:00:00.000+00:00",
       "2026-03-09T00:00:00.000+00:00"},
      {"zone database: Havana skips midnight", "America/Havana", "2026-03-08T17:00:00Z",
       "2026-03-08T01:00:00.000-04:00", "2026-03-09T00:00:00.000-04:00"},
      {"zone database: Havana repeats midnight", "America/Havana", "2026-11-01T17:00:00Z",
       "2026-11-01T00:00:00.000-04:00", "2026-11-02T00:00:00.000-05:00"},
  };
  for (const auto& c : cases) {
    auto [start, end] = day_bounds(c.zone, c.now);
    EXPECT_EQ(start, c.day_start) << c.what;
    EXPECT_EQ(end, c.day_end) << c.what;
  }
}

// The statement runs in a child process, so neither the abort nor the zone change reaches the
// other tests. The rule goes from UTC-4 straight to UTC, which makes 04:00 the first local time of
// that day.
TEST(AgendaRequestDeathTest, DayWithoutAnyOfTheFirstFourHoursIsABrokenInvariant) {
  // Four hours skipped at midnight: none of 00:00 to 03:00 exists.
  EXPECT_DEATH(
      {
        ScopedTimeZone in_zone("STD4DST0,M3.2.0/0,M11.1.0/1");
        (void)agenda::local_day_start(std::chrono::year_month_day{std::chrono::year{2026} / 3 / 8});
      },
      "a local day has a first instant");
}

// The origin gives scheme, host and port; its own path, query and fragment are dropped. The keys
// inside the input are in sorted order, `dayEnd` before `dayStart`, so the text compares exactly.
TEST(AgendaRequest, AddressIsThePathUnderTheHostWithTheFormEncodedInput) {
  ScopedTimeZone in_zone("CET-1");
  const std::string expected_query =
      "?input=%7B%22json%22%3A%7B%22dayEnd%22%3A%222026-12-15T00%3A00%3A00.000%2B01%3A00%22%2C%22dayStart%22%3A%22"
      "2026-12-14T00%3A00%3A00.000%2B01%3A00%22%2C%22horizonDays%22%3A7%7D%7D";
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123/trpc/user.desktopAgenda.get"},
      {"https://brannowick.example/app/?tab=2#top", "https://brannowick.example/trpc/user.desktopAgenda.get"},
      {"http://[::1]:9000/x/y", "http://[::1]:9000/trpc/user.desktopAgenda.get"},
  };
  for (const auto& [origin, path] : cases) {
    auto parsed = url::parse(origin);
    ASSERT_TRUE(parsed) << origin;
    EXPECT_EQ(agenda::agenda_request_url(*parsed, at("2026-12-14T10:00:00Z")), path + expected_query) << origin;
  }
}

// The two envelopes an agenda may come in: under `result.data.json` here, directly under
// `result.data` in the next.
nlohmann::json wrapped(nlohmann::json data) { return {{"result", {{"data", {{"json", std::move(data)}}}}}}; }
nlohmann::json unwrapped(nlohmann::json data) { return {{"result", {{"data", std::move(data)}}}}; }

// Holds one upcoming event so that the successful cases can check that its title came through, not
// just that the status is Ok.
nlohmann::json one_event_agenda() {
  return {{"artists", nlohmann::json::array()},
          {"liveNow", nlohmann::json::array()},
          {"todaysReplays", nlohmann::json::array()},
          {"upcoming",
           {{{"artistId", "a"},
             {"artistName", "Ada"},
             {"eventId", "e1"},
             {"title", "Open Studio"},
             {"startsAt", "2026-12-14T18:00:00Z"},
             {"endsAt", "2026-12-14T19:00:00Z"},
             {"adminUrl", "/events/e1"}}}}};
}

// The status is judged before the body: 401 gives signed out though its body isn't JSON, and 404
// fails though its body is a good agenda. For a successful status the body must be JSON, then hold
// an agenda with an `upcoming` list in a known envelope, then decode.
TEST(AgendaRequest, EveryAnswerIsClassified) {
  nlohmann::json agenda = one_event_agenda();
  // A missing, null or non-list `upcoming` gives the general shape text. A missing `liveNow` gets
  // past that check and is reported in the decoder's words.
  nlohmann::json without_upcoming = agenda;
  without_upcoming.erase("upcoming");
  nlohmann::json upcoming_null = agenda;
  upcoming_null["upcoming"] = nullptr;
  nlohmann::json upcoming_object = agenda;
  upcoming_object["upcoming"] = nlohmann::json::object();
  nlohmann::json without_live = agenda;
  without_live.erase("liveNow");

  struct Case {
    long status;
    std::string body;
    AgendaStatus expected;
    std::string failure;  // the failure text, or its beginning when it ends in "…"
  };
  const std::string shape = "Unexpected agenda response shape";
  // White space after the JSON is accepted, any other trailing text is not.
  const Case cases[] = {
      {200, wrapped(agenda).dump(), AgendaStatus::Ok, ""},
      {200, unwrapped(agenda).dump() + " \n\t", AgendaStatus::Ok, ""},
      {204, wrapped(agenda).dump(), AgendaStatus::Ok, ""},
      {401, "not even JSON", AgendaStatus::SignedOut, ""},
      {403, "", AgendaStatus::SignedOut, ""},
      {402, "", AgendaStatus::Error, "agenda request failed: HTTP 402 Payment Required"},
      {404, wrapped(agenda).dump(), AgendaStatus::Error, "agenda request failed: HTTP 404 Not Found"},
      {500, "", AgendaStatus::Error, "agenda request failed: HTTP 500 Internal Server Error"},
      {302, "", AgendaStatus::Error, "agenda request failed: HTTP 302 Found"},
      {599, "", AgendaStatus::Error, "agenda request failed: HTTP 599 <unknown status code>"},
      {200, wrapped(without_upcoming).dump(), AgendaStatus::Error, shape},
      {200, wrapped(upcoming_null).dump(), AgendaStatus::Error, shape},
      {200, unwrapped(upcoming_object).dump(), AgendaStatus::Error, shape},
      {200, R"({"result":{}})", AgendaStatus::Error, shape},
      {200, R"({"data":{"json":{"upcoming":[]}}})", AgendaStatus::Error, shape},
      {200, R"([1,2])", AgendaStatus::Error, shape},
      {200, R"({"result":{"data":[]}})", AgendaStatus::Error, shape},
      {200, wrapped(without_live).dump(), AgendaStatus::Error, "Unexpected agenda response: missing field `liveNow`"},
      {200, "", AgendaStatus::Error, "error decoding response body: …"},
      {200, "{\"result\":", AgendaStatus::Error, "error decoding response body: …"},
      {200, wrapped(agenda).dump() + " x", AgendaStatus::Error, "error decoding response body: …"},
  };
  for (const auto& c : cases) {
    auto outcome = agenda::classify_agenda_answer(c.status, c.body);
    // Names the failing case by its status and the start of its body, since the checks below would
    // otherwise look alike for every case.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    EXPECT_EQ(agenda::outcome_status(outcome), c.expected);
    if (c.expected == AgendaStatus::Ok) {
      // An ASSERT, because `std::get` throws when the outcome holds another alternative.
      ASSERT_TRUE(std::holds_alternative<AgendaLoaded>(outcome));
      ASSERT_EQ(std::get<AgendaLoaded>(outcome).agenda.upcoming.size(), 1u);
      EXPECT_EQ(std::get<AgendaLoaded>(outcome).agenda.upcoming[0].title, "Open Studio");
    }
    if (c.expected != AgendaStatus::Error) continue;
    ASSERT_TRUE(std::holds_alternative<AgendaFailed>(outcome));
    const std::string& text = std::get<AgendaFailed>(outcome).text;
    // The JSON parser's own wording follows this beginning and isn't pinned. The ellipsis takes
    // three bytes in UTF-8, so its size is measured instead of taken as one.
    if (c.failure.ends_with("…")) {
      EXPECT_TRUE(text.starts_with(c.failure.substr(0, c.failure.size() - std::string("…").size()))) << text;
    } else {
      EXPECT_EQ(text, c.failure);
    }
  }
}

}  // namespace
}  // namespace agenda_test
