// Instants in UTC and their local calendar view through the process's time zone (TZ).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace agenda {

// An instant in UTC with nanosecond precision. Whole seconds and the nanoseconds within the
// second are kept apart so that every four-digit year fits, not only the ±292 years that a
// 64-bit nanosecond count reaches.
struct UtcInstant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, rounded down
  std::int32_t nanos = 0;    // 0 to 999'999'999
  auto operator<=>(const UtcInstant&) const = default;
};

UtcInstant utc_instant(std::chrono::system_clock::time_point time);

// later - earlier in whole milliseconds, truncated toward zero.
std::int64_t milliseconds_between(UtcInstant later, UtcInstant earlier);

// "YYYY-MM-DDTHH:MM:SS.mmmZ": UTC with exactly three fractional digits.
std::string format_utc_milliseconds(UtcInstant instant);

// A UTC instant together with the local offset in effect at it.
struct LocalDateTime {
  UtcInstant instant;
  std::int64_t utc_offset_seconds = 0;
};

// The local view of one instant.
struct LocalFields {
  std::chrono::year_month_day date;
  std::chrono::weekday weekday;
  int hour = 0;
  int minute = 0;
  std::int64_t utc_offset_seconds = 0;
};

// The instant in the process's local time zone (TZ applies): from the zone file as last read by
// refresh_local_zone (local_zone.h), or from localtime_r where that file is not used. Should
// the zone lookup fail, the instant is shown in UTC.
LocalFields local_fields(UtcInstant instant);

// The instant with the local offset in effect at it.
LocalDateTime local_date_time(UtcInstant instant);

// The calendar date that a local date-time falls on, with its own offset.
std::chrono::year_month_day local_date(const LocalDateTime& time);

}  // namespace agenda
