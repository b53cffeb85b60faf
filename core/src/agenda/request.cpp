/*
 * Builds the address that asks for one local day's agenda and turns the service's answer into an
 * outcome. On the way out, agenda_request_url takes the local date of an instant, finds where that
 * day and the next begin, writes both bounds as text and packs them into the query as JSON. On the
 * way back, classify_agenda_answer judges the status first, then the nesting, then the syntax, and
 * hands the tree to parse_agenda_response, which unwraps it and moves it into the record decoder.
 * Nothing is kept between calls.
 */
#include "agenda/request.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "text/json_nesting.h"

namespace agenda {
namespace {

// Ends the process when a condition the callers rely on does not hold. Being noreturn, it lets
// local_day_start end without a return value and lets agenda_request_url dereference the joined
// address after its check.
[[noreturn]] void broken_invariant(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// The argument must be a real instant. resolve_wall_time also passes wall times read as UTC, but
// only to collect candidate offsets, which it then checks.
std::int64_t offset_at(std::int64_t seconds) { return local_fields(UtcInstant{seconds, 0}).utc_offset_seconds; }

// The earliest instant whose local wall time is `wall` (seconds since the epoch read as if the
// wall time were UTC), or none when the clock skips it. Every offset the zone uses near that
// day is tried; an instant counts when the zone's offset at it is the one assumed.
std::optional<std::int64_t> resolve_wall_time(std::int64_t wall) {
  constexpr std::int64_t kDay = 86'400;
  std::vector<std::int64_t> offsets;
  // A wall time read as UTC misses the true instant by the zone's offset, so one probe could land
  // on the wrong side of a clock change. Probing from two days before to two days after picks up
  // the offsets on both sides.
  for (std::int64_t probe : {wall - 2 * kDay, wall - kDay / 2, wall, wall + kDay / 2, wall + 2 * kDay}) {
    std::int64_t offset = offset_at(probe);
    if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) offsets.push_back(offset);
  }
  std::optional<std::int64_t> earliest;
  for (std::int64_t offset : offsets) {
    std::int64_t instant = wall - offset;
    // A skipped time fails here for both offsets. If the clock jumps from 00:00 at -03:00 to 01:00
    // at -02:00, midnight minus -10800 is the moment of the jump, where -7200 already holds, and
    // midnight minus -7200 is an hour earlier, where -10800 still holds.
    if (offset_at(instant) != offset) continue;
    // A repeated time passes for both offsets. With midnight occurring at +02:00 and again at
    // +01:00, the candidates are wall - 7200 and wall - 3600, and the first is kept whatever order
    // the probes found them in.
    if (!earliest || instant < *earliest) earliest = instant;
  }
  return earliest;
}

struct ReasonPhrase {
  long code;
  std::string_view phrase;
};

// The IANA HTTP status code registry's phrases.
constexpr std::array kReasonPhrases{
    ReasonPhrase{100, "Continue"},
    ReasonPhrase{101, "Switching Protocols"},
    ReasonPhrase{102, "Processing"},
    ReasonPhrase{103, "Early Hints"},
    ReasonPhrase{200, "OK"},
    ReasonPhrase{201, "Created"},
    ReasonPhrase{202, "Accepted"},
    ReasonPhrase{203, "Non-Authoritative Information"},
    ReasonPhrase{204, "No Content"},
    ReasonPhrase{205, "Reset Content"},
    ReasonPhrase{206, "Partial Content"},
    ReasonPhrase{207, "Multi-Status"},
    ReasonPhrase{208, "Already Reported"},
    ReasonPhrase{226, "IM Used"},
    ReasonPhrase{300, "Multiple Choices"},
    ReasonPhrase{301, "Moved Permanently"},
    ReasonPhrase{302, "Found"},
    ReasonPhrase{303, "See Other"},
    ReasonPhrase{304, "Not Modified"},
    ReasonPhrase{305, "Use Proxy"},
    ReasonPhrase{307, "Temporary Redirect"},
    ReasonPhrase{308, "Permanent Redirect"},
    ReasonPhrase{400, "Bad Request"},
    ReasonPhrase{401, "Unauthorized"},
    ReasonPhrase{402, "Payment Required"},
    ReasonPhrase{403, "Forbidden"},
    ReasonPhrase{404, "Not Found"},
    ReasonPhrase{405, "Method Not Allowed"},
    ReasonPhrase{406, "Not Acceptable"},
    ReasonPhrase{407, "Proxy Authentication Required"},
    ReasonPhrase{408, "Request Timeout"},
    ReasonPhrase{409, "Conflict"},
    ReasonPhrase{410, "Gone"},
    ReasonPhrase{411, "Length Required"},
    ReasonPhrase{412, "Precondition Failed"},
    ReasonPhrase{413, "Content Too Large"},
    ReasonPhrase{414, "URI Too Long"},
    ReasonPhrase{415, "Unsupported Media Type"},
    ReasonPhrase{416, "Range Not Satisfiable"},
    ReasonPhrase{417, "Expectation Failed"},
    ReasonPhrase{421, "Misdirected Request"},
    ReasonPhrase{422, "Unprocessable Content"},
    ReasonPhrase{423, "Locked"},
    ReasonPhrase{424, "Failed Dependency"},
    ReasonPhrase{425, "Too Early"},
    ReasonPhrase{426, "Upgrade Required"},
    ReasonPhrase{428, "Precondition Required"},
    ReasonPhrase{429, "Too Many Requests"},
    ReasonPhrase{431, "Request Header Fields Too Large"},
    ReasonPhrase{451, "Unavailable For Legal Reasons"},
    ReasonPhrase{500, "Internal Server Error"},
    ReasonPhrase{501, "Not Implemented"},
    ReasonPhrase{502, "Bad Gateway"},
    ReasonPhrase{503, "Service Unavailable"},
    ReasonPhrase{504, "Gateway Timeout"},
    ReasonPhrase{505, "HTTP Version Not Supported"},
    ReasonPhrase{506, "Variant Also Negotiates"},
    ReasonPhrase{507, "Insufficient Storage"},
    ReasonPhrase{508, "Loop Detected"},
    ReasonPhrase{510, "Not Extended"},
    ReasonPhrase{511, "Network Authentication Required"},
};

// Shared by the structural checks in parse_agenda_response; a failure inside the record decoder
// carries its own message instead.
constexpr std::string_view kShapeError = "Unexpected agenda response shape";

}  // namespace

// The last return takes whatever is neither loaded nor signed out, so an alternative added to the
// variant would count as Error until it is handled here.
AgendaStatus outcome_status(const AgendaFetchOutcome& outcome) {
  if (std::holds_alternative<AgendaLoaded>(outcome)) return AgendaStatus::Ok;
  if (std::holds_alternative<AgendaSignedOut>(outcome)) return AgendaStatus::SignedOut;
  return AgendaStatus::Error;
}

LocalDateTime local_day_start(std::chrono::year_month_day date) {
  // Midnight as a wall time, with no zone applied yet. For 2026-12-14 this is 1797206400; in a
  // zone at +01:00 the resolved instant is 3600 less, 1797202800.
  const std::int64_t midnight = std::chrono::sys_seconds(std::chrono::sys_days(date)).time_since_epoch().count();
  for (std::int64_t hour = 0; hour < 4; ++hour) {
    if (auto instant = resolve_wall_time(midnight + hour * 3'600)) {
      return LocalDateTime{UtcInstant{*instant, 0}, offset_at(*instant)};
    }
  }
  broken_invariant("a local day has a first instant");
}

std::string format_day_bound(const LocalDateTime& time) {
  // Adding the offset lets the UTC calendar types below yield local fields; `local` is no longer a
  // real instant.
  const std::int64_t local = time.instant.seconds + time.utc_offset_seconds;
  const std::chrono::sys_seconds wall{std::chrono::seconds(local)};
  // Rounding down, not toward zero, keeps the time of day non-negative for instants before 1970.
  const auto day = std::chrono::floor<std::chrono::days>(wall);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{wall - day};
  const std::int64_t offset = time.utc_offset_seconds;
  // The sign is printed separately, so hours and minutes come from the magnitude: -12600 gives 210
  // minutes and "-03:30". Seconds of an offset are dropped.
  const std::int64_t offset_minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03d%c%02lld:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()), static_cast<int>(time.instant.nanos / 1'000'000),
                offset < 0 ? '-' : '+', static_cast<long long>(offset_minutes / 60),
                static_cast<long long>(offset_minutes % 60));
  return text;
}

// The JSON object sorts its keys, so the text order does not follow the order of these
// assignments.
nlohmann::json serialize_agenda_request_input(const AgendaRequestInput& input) {
  nlohmann::json object = nlohmann::json::object();
  object["dayStart"] = input.dayStart;
  object["dayEnd"] = input.dayEnd;
  object["horizonDays"] = input.horizonDays;
  return object;
}

std::string agenda_request_url(const url::Url& origin, UtcInstant now) {
  auto joined = url::parse(agenda_request_path, &origin);
  if (!joined) broken_invariant("a fixed path joins");
  const std::chrono::year_month_day today = local_date(local_date_time(now));
  // Going through sys_days carries over month and year ends, so 2026-12-31 becomes 2027-01-01. The
  // next day's start is then resolved by itself, because a day with a clock change does not last
  // 24 hours.
  const std::chrono::year_month_day tomorrow{std::chrono::sys_days(today) + std::chrono::days(1)};
  AgendaRequestInput input{.dayStart = format_day_bound(local_day_start(today)),
                           .dayEnd = format_day_bound(local_day_start(tomorrow)),
                           .horizonDays = 7};
  nlohmann::json outer = nlohmann::json::object();
  outer["json"] = serialize_agenda_request_input(input);
  const std::array<std::pair<std::string, std::string>, 1> query{{{"input", outer.dump()}}};
  // With query and fragment cleared, href() ends in the path, and the "?" appended below starts
  // the only query.
  joined->query = std::nullopt;
  joined->fragment = std::nullopt;
  return joined->href() + "?" + url::form_urlencode(query);
}

std::expected<DesktopAgenda, std::string> parse_agenda_response(nlohmann::json&& value) {
  nlohmann::json* node = value.is_object() ? &value : nullptr;
  for (const char* key : {"result", "data"}) {
    if (!node || !node->is_object()) return std::unexpected(std::string(kShapeError));
    auto found = node->find(key);
    if (found == node->end()) return std::unexpected(std::string(kShapeError));
    // `node` points into `value`, so nothing is copied on the way down.
    node = &*found;
  }
  if (node->is_object()) {
    // The wrapper is recognized by its key alone: any object here with a member "json" is replaced
    // by that member.
    if (auto wrapped = node->find("json"); wrapped != node->end()) node = &*wrapped;
  }
  if (!node->is_object()) return std::unexpected(std::string(kShapeError));
  auto upcoming = node->find("upcoming");
  // A missing or non-array "upcoming" is reported as a wrong shape before decoding; the other
  // fields are left to the decoder.
  if (upcoming == node->end() || !upcoming->is_array()) return std::unexpected(std::string(kShapeError));
  // Moves the agenda's subtree out of `value`; `upcoming` points into it and must not be used
  // afterwards.
  auto decoded = decode_desktop_agenda(std::move(*node));
  if (!decoded) return std::unexpected("Unexpected agenda response: " + decoded.error().message);
  return std::move(*decoded);
}

AgendaFetchOutcome classify_agenda_answer(long status, std::string_view body) {
  // Tested before the general range check, which would otherwise turn both codes into plain
  // failures.
  if (status == 401 || status == 403) return AgendaSignedOut{};
  if (status < 200 || status > 299) return AgendaFailed{"agenda request failed: HTTP " + status_line_text(status)};
  if (!text::json_nesting_within(body, kMaxAnswerDepth)) {
    return AgendaFailed{"error decoding response body: the answer is nested too deeply"};
  }
  nlohmann::json value;
  try {
    // Empty text is not JSON, so a 2xx answer without a body ends as AgendaFailed, not as an empty
    // agenda.
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return AgendaFailed{std::string("error decoding response body: ") + error.what()};
  }
  auto agenda = parse_agenda_response(std::move(value));
  if (!agenda) return AgendaFailed{std::move(agenda.error())};
  return AgendaLoaded{std::move(*agenda)};
}

std::string status_line_text(long status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  }
  // A code missing from the table, such as 418, still gives readable text: "418 <unknown status
  // code>".
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace agenda
