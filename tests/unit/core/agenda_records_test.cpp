/*
 * Pins down how JSON becomes agenda records and which error text a bad value gives. Fixture files
 * cover whole agendas that decode. Small builders then start from a valid event or agenda, change
 * it, and pass it through helpers that turn the decoder's result into one string, so a table can
 * compare success and failure alike. The record decoding tests at the end drive the same machinery
 * with a local record type, and feed its field collector by hand to reach a state no parsed object
 * can hold.
 */
#include <gtest/gtest.h>

#include <functional>

#include "agenda/records.h"
#include "agenda_test_support.h"

namespace {

using nlohmann::json;
using namespace agenda;
using agenda_test::at;

TEST(AgendaRecords, DecodesTheServicesAgenda) {
  const DesktopAgenda agenda = agenda_test::fixture_agenda("busy.json");
  // The size checks are ASSERTs because later lines index into the lists: a short list stops the
  // test here instead of being read past its end.
  ASSERT_EQ(agenda.artists.size(), 2u);
  EXPECT_EQ(agenda.artists[1], (AgendaArtist{"art-2", "Jon Vega"}));
  ASSERT_EQ(agenda.liveNow.size(), 1u);
  EXPECT_EQ(agenda.liveNow[0].eventName, "Studio Jam");
  ASSERT_EQ(agenda.upcoming.size(), 6u);
  // The offset is applied and dropped: both spellings of the next event are one instant.
  EXPECT_EQ(agenda.upcoming[2].startsAt, at("2026-12-14T19:05:00Z"));
  EXPECT_EQ(agenda.upcoming[2], agenda.upcoming[3]);
  EXPECT_EQ(agenda.upcoming[2].joinUrl, "https://brannowick.example/call/ev-next");
  EXPECT_EQ(agenda.upcoming[4].joinUrl, std::nullopt);  // null
  EXPECT_EQ(agenda.upcoming[5].joinUrl, std::nullopt);  // absent
  ASSERT_EQ(agenda.todaysReplays.size(), 8u);
  EXPECT_EQ(agenda.todaysReplays[0].durationSeconds, 44.6);
  EXPECT_EQ(agenda.todaysReplays[1].durationSeconds, 150.0);  // written as an integer
  EXPECT_EQ(agenda.todaysReplays[2].watchUrl, std::nullopt);
  EXPECT_EQ(agenda.todaysReplays[5].durationSeconds, std::nullopt);
}

TEST(AgendaRecords, EmptyListsGiveAnEmptyAgenda) {
  EXPECT_EQ(agenda_test::fixture_agenda("empty.json"), DesktopAgenda{});
}

// In array form the position stands for the key, so reordering the fields of a record changes what
// such input means. The null link of the event is its eighth element, that of the replay its
// fifth.
TEST(AgendaRecords, ArrayFormTakesFieldsInDeclarationOrder) {
  const DesktopAgenda agenda = agenda_test::fixture_agenda("array_form.json");
  EXPECT_EQ(agenda.artists,
            (std::vector<AgendaArtist>{{"art-9", "Ada Quill"}, {"art-10", "Bo Reyes"}}));
  EXPECT_EQ(agenda.liveNow,
            (std::vector<AgendaLiveSession>{{"Ada Quill", "ev-1", "Open Studio", "/events/ev-1"}}));
  EXPECT_EQ(agenda.upcoming,
            (std::vector<AgendaEvent>{{"art-9", "Ada Quill", "ev-2", "Lettering",
                                       at("2026-12-15T10:00:00Z"), at("2026-12-15T11:00:00Z"),
                                       "/events/ev-2", std::nullopt}}));
  EXPECT_EQ(agenda.todaysReplays,
            (std::vector<AgendaReplay>{
                {"Ada Quill", "Old Stream", "ready", 90.0, std::nullopt, "/replays/3/settings"}}));
}

// The JSON parser settles the repetition before the decoder runs: its object holds one value per
// key and the later one replaces the earlier. The 5, which would fail as a list, is gone by then
// and the empty array is what gets decoded.
TEST(AgendaRecords, ARepeatedKeyInTheTextKeepsItsLastValue) {
  const auto agenda = decode_desktop_agenda(
      json::parse(R"({"artists":[],"liveNow":[],"upcoming":5,"todaysReplays":[],"upcoming":[]})"));
  ASSERT_TRUE(agenda.has_value()) << agenda.error().message;
  EXPECT_TRUE(agenda->upcoming.empty());
}

// A valid event without `joinUrl`, the one field that may be absent. The failure cases rely on it
// decoding as it stands, so that the error they see comes from their own change.
json good_event() {
  return json::parse(R"({"artistId":"a","artistName":"Ada","eventId":"e","title":"T",
    "startsAt":"2025-03-01T18:30:00Z","endsAt":"2025-03-01T19:30:00Z","adminUrl":"/e"})");
}

// Applies the changes first and the removals second, so a key named in both ends up absent. A
// change adds the key if the event lacks it, which is how unknown keys and `joinUrl` get in.
json event_with(std::initializer_list<std::pair<const char*, json>> changes,
                std::initializer_list<const char*> removed = {}) {
  json event = good_event();
  for (const auto& [key, value] : changes) event[key] = value;
  for (const char* key : removed) event.erase(key);
  return event;
}

// The outer braces become an object because every element is a pair that starts with a string. The
// empty lists are spelled `json::array()` since empty braces would give null.
json agenda_with_upcoming(json upcoming) {
  return {{"artists", json::array()},
          {"liveNow", json::array()},
          {"upcoming", std::move(upcoming)},
          {"todaysReplays", json::array()}};
}

// Success gives the word "decoded" instead of reading an error that isn't there, so a case that
// wrongly succeeds fails by plain comparison and the table goes on.
std::string event_failure(json value) {
  auto decoded = decode_agenda_event(std::move(value));
  return decoded ? "decoded" : decoded.error().message;
}

std::string replay_failure(json value) {
  auto decoded = decode_agenda_replay(std::move(value));
  return decoded ? "decoded" : decoded.error().message;
}

std::string agenda_failure(json value) {
  auto decoded = decode_desktop_agenda(std::move(value));
  return decoded ? "decoded" : decoded.error().message;
}

// The decoding is kept as a function and runs inside the final loop. Some of these functions
// capture the test's local values by reference, so they must not outlive the test.
struct FailureCase {
  std::string name;
  std::function<std::string()> decode;
  std::string message;
};

TEST(AgendaRecords, EveryFailureHasItsText) {
  const json replay = {{"artistName", "Ada"}, {"title", "R"}, {"status", "ready"}};
  json eight = json::array(
      {"a", "Ada", "e", "T", "2025-03-01T18:30:00Z", "2025-03-01T19:30:00Z", "/e", nullptr});
  json seven = eight;
  // Removes the null `joinUrl`. As an object the event could leave that key out, but the array
  // form still wants its place filled, so seven elements fail.
  seven.erase(7);
  json nine = eight;
  nine.push_back("extra");
  json no_todays_replays = agenda_with_upcoming(json::array());
  no_todays_replays.erase("todaysReplays");
  json null_todays_replays = agenda_with_upcoming(json::array());
  null_todays_replays["todaysReplays"] = nullptr;

  const std::vector<FailureCase> cases{
      {"not a record", [] { return event_failure(5); },
       "invalid type: integer `5`, expected struct AgendaEvent"},
      {"agenda of the wrong type", [] { return agenda_failure(true); },
       "invalid type: boolean `true`, expected struct DesktopAgenda"},
      {"array form one short", [&] { return event_failure(seven); },
       "invalid length 7, expected struct AgendaEvent with 8 elements"},
      {"array form empty", [] { return event_failure(json::array()); },
       "invalid length 0, expected struct AgendaEvent with 8 elements"},
      {"array form one long", [&] { return event_failure(nine); },
       "invalid length 9, expected fewer elements in array"},
      {"artist with three elements",
       [] {
         // The artist needs three strings for the braces to mean a list holding one list. With
         // two, `{{"i", "n"}}` would be read as the object {"i":"n"}, and the case would test
         // something else.
         return agenda_failure({{"artists", {{"i", "n", "x"}}},
                                {"liveNow", json::array()},
                                {"upcoming", json::array()},
                                {"todaysReplays", json::array()}});
       },
       "invalid length 3, expected fewer elements in array"},
      {"joinUrl a number",
       [] {
         return event_failure(event_with({{"joinUrl", 1}}));
       },
       "invalid type: integer `1`, expected a string"},
      {"key in other letter case",
       [] {
         // Keys match exactly: "Title" counts as unknown and is skipped, which leaves `title`
         // missing.
         return event_failure(event_with({{"Title", "T"}}, {"title"}));
       },
       "missing field `title`"},
      {"missing fields in declaration order",
       [] {
         // Removed in the opposite order to the declaration, so the message shows that the
         // declared order decides which missing field is named.
         return event_failure(event_with({}, {"title", "eventId"}));
       },
       "missing field `eventId`"},
      {"type failure before absent key",
       [] {
         return event_failure(event_with({{"eventId", nullptr}}, {"title"}));
       },
       "invalid type: null, expected a string"},
      {"first key in byte order wins",
       [] {
         // The parsed object keeps its keys sorted, so `adminUrl` is read before `title` although
         // it is declared after it. The differing values 1 and 2 tell which of the two failures
         // was reported.
         return event_failure(event_with({{"title", 1}, {"adminUrl", 2}}));
       },
       "invalid type: integer `2`, expected a string"},
      {"startsAt without offset",
       [] {
         return event_failure(event_with({{"startsAt", "2025-03-01T18:30:00"}}));
       },
       "premature end of input"},
      {"startsAt a number",
       [] {
         return event_failure(event_with({{"startsAt", 17}}));
       },
       "invalid type: integer `17`, expected an RFC 3339 formatted date and time string"},
      {"endsAt null",
       [] {
         return event_failure(event_with({{"endsAt", nullptr}}));
       },
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {"endsAt out of range",
       [] {
         // The offset is well formed, but its hour may go no higher than 23, so this fails on
         // range and not as an invalid character.
         return event_failure(event_with({{"endsAt", "2025-03-01T18:30:00+24:00"}}));
       },
       "input is out of range"},
      {"duration as a string",
       [&] {
         json r = replay;
         r["durationSeconds"] = "90";
         return replay_failure(r);
       },
       "invalid type: string \"90\", expected f64"},
      {"duration a boolean",
       [&] {
         json r = replay;
         r["durationSeconds"] = false;
         return replay_failure(r);
       },
       "invalid type: boolean `false`, expected f64"},
      {"todaysReplays null", [&] { return agenda_failure(null_todays_replays); },
       "invalid type: null, expected a sequence"},
      {"todaysReplays absent", [&] { return agenda_failure(no_todays_replays); },
       "missing field `todaysReplays`"},
      {"one null event among good ones",
       [] {
         // One bad element fails the whole agenda; the good events around it are not returned
         // without it.
         return agenda_failure(agenda_with_upcoming({good_event(), nullptr, good_event()}));
       },
       "invalid type: null, expected struct AgendaEvent"},
      {"live session a string",
       [] {
         json a = agenda_with_upcoming(json::array());
         a["liveNow"] = {"x"};
         return agenda_failure(a);
       },
       "invalid type: string \"x\", expected struct AgendaLiveSession"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(c.decode(), c.message) << c.name;
}

// Values under unknown keys may have any type, even null or nested ones. "Title" holds a number
// here and does no harm because the real `title` is still present.
TEST(AgendaRecords, UnknownKeysAreNotLookedAt) {
  EXPECT_EQ(
      event_failure(event_with({{"color", nullptr}, {"Title", 5}, {"extra", {{"a", {1, 2}}}}})),
      "decoded");
  EXPECT_EQ(event_failure(event_with({{"joinUrl", nullptr}})), "decoded");
}

TEST(DescribeValue, NamesEachKindOfValue) {
  // 18446744073709551615 is the largest unsigned 64-bit value and stays an integer; one more is
  // parsed as a double and prints as 18446744073709552000.0, its shortest digits padded with
  // zeros. Floating point text has no exponent, so -1.5e-300 needs 299 zeros before its 15. In
  // strings, control characters become hexadecimal escapes while printable characters beyond ASCII
  // stay as they are.
  const std::vector<std::pair<json, std::string>> cases{
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-5, "integer `-5`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("1.0"), "floating point `1.0`"},
      {json::parse("0.25"), "floating point `0.25`"},
      {json::parse("-2.5e-3"), "floating point `-0.0025`"},
      {json::parse("1e21"), "floating point `1000000000000000000000.0`"},
      {json::parse("18446744073709551616"), "floating point `18446744073709552000.0`"},
      {json::parse("1e-7"), "floating point `0.0000001`"},
      {json::parse("-1.5e-300"), "floating point `-0." + std::string(299, '0') + "15`"},
      {"plain", "string \"plain\""},
      {"q\"b\\n\n\t\r\x01\x7f\u0085\u00e9\u25cf",
       "string \"q\\\"b\\\\n\\n\\t\\r\\u{1}\\u{7f}\\u{85}\u00e9\u25cf\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_value(value), text) << value.dump();
}

// A record with the field types and the defaulted kind that the Bridge's files use.
struct Probe {
  std::uint32_t pid = 0;
  bool service = false;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  bool operator==(const Probe&) const = default;
};

// The order of the entries gives each field its place in the array form, and the 4 must match
// their number. A defaulted field that is absent keeps the value from Probe's own initializers,
// while an absent `pid` is an error.
const RecordShape<Probe, 4> probe_shape{
    "struct Probe",
    {{
        field<&Probe::pid, decode_u32>("pid", Presence::required),
        field<&Probe::service, decode_bool>("service", Presence::defaulted),
        field<&Probe::tags, decode_text_list>("tags", Presence::defaulted),
        field<&Probe::note, decode_optional<decode_text>>("note", Presence::defaulted),
    }}};

// Flattens the record into one line for the table: pid 7 with service set, two tags and note "n"
// reads "7 service tags=2 note=n". An absent note and a null one both read "none".
std::string probe_result(json value) {
  auto decoded = decode_record(std::move(value), probe_shape);
  if (!decoded) return decoded.error().message;
  return std::to_string(decoded->pid) + (decoded->service ? " service" : "") +
         " tags=" + std::to_string(decoded->tags.size()) +
         " note=" + decoded->note.value_or("none");
}

// A whole number outside 0 to 4294967295 is an invalid value, while 1.5 or "1" is an invalid type.
// In array form the defaulted fields at the end may be left off: `[3]` decodes, but `[]` fails
// because `pid` is required, and a fifth element is one too many.
TEST(RecordDecoding, BridgeFieldTypesAndDefaults) {
  const std::vector<std::pair<json, std::string>> cases{
      {{{"pid", 4294967295u}}, "4294967295 tags=0 note=none"},
      {{{"pid", 7}, {"service", true}, {"tags", {"a", "b"}}, {"note", "n"}},
       "7 service tags=2 note=n"},
      {{{"pid", 7}, {"note", nullptr}}, "7 tags=0 note=none"},
      {{{"pid", 4294967296u}}, "invalid value: integer `4294967296`, expected u32"},
      {{{"pid", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"pid", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
      {{{"pid", "1"}}, "invalid type: string \"1\", expected u32"},
      {{{"pid", 1}, {"service", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"pid", 1}, {"tags", {"a", 2}}}, "invalid type: integer `2`, expected a string"},
      {{{"pid", 1}, {"tags", "a"}}, "invalid type: string \"a\", expected a sequence"},
      {{{"service", true}}, "missing field `pid`"},
      {json::array({3}), "3 tags=0 note=none"},
      {json::array({3, true, json::array(), "n"}), "3 service tags=0 note=n"},
      {json::array(), "invalid length 0, expected struct Probe with 4 elements"},
      {json::array({3, true, json::array(), "n", 5}),
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [value, result] : cases) EXPECT_EQ(probe_result(value), result) << value.dump();
}

// Entries are handed over one by one because a json object can't hold the same key twice. The
// collector remembers which known fields it has seen: "other" may come again, but a second "pid"
// fails even though 2 is a valid value.
TEST(RecordDecoding, ObjectFieldsCatchesAKeyRepeatedInText) {
  ObjectFields<Probe, 4> fields(probe_shape);
  ASSERT_TRUE(fields.entry("pid", 1).has_value());
  ASSERT_TRUE(fields.entry("other", 1).has_value());
  ASSERT_TRUE(fields.entry("other", 1).has_value());
  const auto repeated = fields.entry("pid", 2);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message, "duplicate field `pid`");
}

}  // namespace
