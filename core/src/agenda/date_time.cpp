/*
 * Turns clock readings into instants and instants into UTC text or local calendar fields. Seconds
 * are split by floor division, so times before 1970 still land on the right day and minute.
 * local_fields asks the zone rules first, then localtime_r, and shows UTC when both give nothing.
 * local_date_time stores the offset found that way beside the instant, and local_date works from
 * that stored offset without a second zone lookup.
 */
#include "agenda/date_time.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "agenda/local_zone.h"

namespace agenda {
namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;

// Built-in division truncates toward zero, so an inexact quotient of mixed signs is lowered by
// one: -1 / 86'400 gives 0 and becomes -1, the day before the epoch. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::chrono::sys_days utc_day(std::int64_t seconds) {
  return std::chrono::sys_days{std::chrono::days{floor_div(seconds, seconds_per_day)}};
}

// Also serves local time when the caller has already added an offset to the seconds; the offset
// field stays 0 for that caller to fill in.
LocalFields utc_fields(std::int64_t seconds) {
  const auto day = utc_day(seconds);
  const std::int64_t second_of_day =
      seconds - floor_div(seconds, seconds_per_day) * seconds_per_day;
  return LocalFields{std::chrono::year_month_day{day}, std::chrono::weekday{day},
                     static_cast<int>(second_of_day / 3600),
                     static_cast<int>(second_of_day / 60 % 60), 0};
}

}  // namespace

UtcInstant utc_instant(std::chrono::system_clock::time_point time) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Rounding down keeps nanos in 0 to 999'999'999 before the epoch too: -1 ns becomes second -1
  // with 999'999'999 ns.
  const std::int64_t seconds = floor_div(since_epoch, nanos_per_second);
  return {seconds, static_cast<std::int32_t>(since_epoch - seconds * nanos_per_second)};
}

// For 5.2 s against 3.9 s the parts are 2 s and -700 ms, which become 1 s and 300 ms, so 1300.
// Swapped, they give -1300.
std::int64_t milliseconds_between(UtcInstant later, UtcInstant earlier) {
  std::int64_t seconds = later.seconds - earlier.seconds;
  std::int64_t nanos = std::int64_t{later.nanos} - earlier.nanos;
  // Bring both parts to the same sign so that dividing the nanoseconds truncates the whole
  // difference toward zero.
  if (seconds > 0 && nanos < 0) {
    seconds -= 1;
    nanos += nanos_per_second;
  } else if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= nanos_per_second;
  }
  return seconds * 1000 + nanos / 1'000'000;
}

std::string format_utc_milliseconds(UtcInstant instant) {
  const LocalFields utc = utc_fields(instant.seconds);
  // LocalFields carries no seconds, so they are taken from the instant; second -1 gives 59.
  const std::int64_t second = instant.seconds - floor_div(instant.seconds, 60) * 60;
  std::array<char, 64> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02lld.%03dZ",
                    static_cast<int>(utc.date.year()), static_cast<unsigned>(utc.date.month()),
                    static_cast<unsigned>(utc.date.day()), utc.hour, utc.minute,
                    static_cast<long long>(second), static_cast<int>(instant.nanos / 1'000'000));
  return std::string(text.data(), static_cast<std::size_t>(length));
}

LocalFields local_fields(UtcInstant instant) {
  if (const auto zone = local_zone_offset(instant.seconds)) {
    // A leap second's count shifts the wall clock back by it; a second that is itself a leap
    // second still shows as :60 of its minute, so the hour and minute need nothing more.
    LocalFields local = utc_fields(instant.seconds + zone->utc_offset_seconds - zone->leap_seconds);
    local.utc_offset_seconds = zone->utc_offset_seconds;
    return local;
  }
  // Reached when no zone rules are in use or they do not answer for this instant.
  const std::time_t time = static_cast<std::time_t>(instant.seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return utc_fields(instant.seconds);
  const std::chrono::year_month_day date{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  return LocalFields{date, std::chrono::weekday{std::chrono::sys_days{date}}, local.tm_hour,
                     local.tm_min, local.tm_gmtoff};
}

LocalDateTime local_date_time(UtcInstant instant) {
  return {instant, local_fields(instant).utc_offset_seconds};
}

// Second 84'600 (23:30 UTC) with an offset of 3'600 gives 88'200, which falls on the next day.
std::chrono::year_month_day local_date(const LocalDateTime& time) {
  return std::chrono::year_month_day{utc_day(time.instant.seconds + time.utc_offset_seconds)};
}

}  // namespace agenda
