// The agenda request: the local day window, the request address with its JSON input, and
// what each answer of the service means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "agenda/agenda_state.h"
#include "agenda/date_time.h"
#include "agenda/records.h"
#include "text/json_nesting.h"
#include "url/url.h"

namespace agenda {

inline constexpr std::string_view agenda_request_path = "/trpc/user.desktopAgenda.get";

// How deep an answer's arrays and objects may nest: the agenda needs six levels, but an unknown
// key may hold any value the reader takes; a deeper text is refused before it is parsed.
inline constexpr std::size_t kMaxAnswerDepth = text::kMaxJsonNesting;

struct AgendaRequestInput {
  std::string dayStart;
  std::string dayEnd;
  std::uint32_t horizonDays = 7;
};

// What one fetch gave.
struct AgendaLoaded {
  DesktopAgenda agenda;
};
struct AgendaSignedOut {};
struct AgendaFailed {
  std::string text;
};
using AgendaFetchOutcome = std::variant<AgendaLoaded, AgendaSignedOut, AgendaFailed>;

// Ok, SignedOut or Error.
AgendaStatus outcome_status(const AgendaFetchOutcome& outcome);

// The first instant of `date` in the local time zone: local midnight, or 01:00, 02:00 or 03:00
// when the clock skips the earlier hours; a repeated hour gives its earlier instant.
LocalDateTime local_day_start(std::chrono::year_month_day date);

// "2026-12-14T00:00:00.000+01:00": the local wall time with milliseconds and the offset in
// effect at that instant (never "Z").
std::string format_day_bound(const LocalDateTime& time);

nlohmann::json serialize_agenda_request_input(const AgendaRequestInput& input);

// The origin with the request path (the origin's own path and query dropped) and the query
// `input` holding {"json":{"dayEnd":…,"dayStart":…,"horizonDays":7}} for the local day of `now`.
std::string agenda_request_url(const url::Url& origin, UtcInstant now);

// The agenda under /result/data, wrapped in a member "json" or not.
std::expected<DesktopAgenda, std::string> parse_agenda_response(nlohmann::json&& value);

// The outcome of an answer with `status` whose body (read only for 2xx) is `body`. A body nested
// deeper than kMaxAnswerDepth fails as undecodable without being parsed.
AgendaFetchOutcome classify_agenda_answer(long status, std::string_view body);

// "404 Not Found"; "599 <unknown status code>" for a code without a registered phrase.
std::string status_line_text(long status);

}  // namespace agenda
