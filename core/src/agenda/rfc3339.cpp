/*
 * Reads a date-time from left to right with one cursor and computes the UTC instant it names.
 * parse_rfc3339 wraps the text in a Reader, read_date_time consumes the fields in order and
 * read_offset the zone, and the first failure ends the reading and travels up as a ReadError until
 * it becomes text. The calendar is checked only after the whole text has been consumed, so syntax
 * errors are reported ahead of impossible dates.
 */
#include "agenda/rfc3339.h"

#include <chrono>
#include <cstdint>

#include "agenda/text.h"

namespace agenda {
namespace {

// too_short means the text ended where more was required, invalid means a wrong character stood
// there, and trailing means characters were left after a complete date-time.
enum class ReadError { too_short, invalid, out_of_range, trailing };

std::string error_text(ReadError error) {
  switch (error) {
    case ReadError::too_short: return "premature end of input";
    case ReadError::invalid: return "input contains invalid characters";
    case ReadError::out_of_range: return "input is out of range";
    case ReadError::trailing: return "trailing input";
  }
  return "bad or unsupported format string";
}

// Plain ASCII comparison: it ignores the locale, and the bytes of multi-byte characters are simply
// not digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A cursor over the text; every read either advances or reports why it cannot.
class Reader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) : rest_(text) {}

  bool at_end() const { return rest_.empty(); }

  // Reads exactly `count` digits and leaves later ones for the next read. Digits consumed before a
  // failure are not given back. Callers ask for four at most, which keeps the value well within
  // int.
  std::expected<int, ReadError> digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (rest_.empty()) return std::unexpected(ReadError::too_short);
      if (!is_digit(rest_.front())) return std::unexpected(ReadError::invalid);
      value = value * 10 + (rest_.front() - '0');
      rest_.remove_prefix(1);
    }
    return value;
  }

  std::expected<void, ReadError> one_of(std::string_view accepted) {
    if (rest_.empty()) return std::unexpected(ReadError::too_short);
    if (accepted.find(rest_.front()) == std::string_view::npos) {
      return std::unexpected(ReadError::invalid);
    }
    rest_.remove_prefix(1);
    return {};
  }

  // For optional parts: a mismatch is no error and leaves the cursor where it was, so callers can
  // try alternatives in turn.
  bool skip(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  bool next_is(char c) const { return !rest_.empty() && rest_.front() == c; }

  void skip_white_space() { rest_.remove_prefix(leading_white_space_length(rest_)); }

  // The digits of a fraction of a second, as nanoseconds; at least one digit.
  std::expected<std::int32_t, ReadError> fraction_nanos() {
    if (rest_.empty()) return std::unexpected(ReadError::too_short);
    if (!is_digit(rest_.front())) return std::unexpected(ReadError::invalid);
    std::int32_t nanos = 0;
    std::int32_t scale = 100'000'000;
    while (!rest_.empty() && is_digit(rest_.front())) {
      nanos += (rest_.front() - '0') * scale;
      // Each digit weighs a tenth of the one before: "25" gives 200000000 + 50000000. After nine
      // digits the scale is 0, so further digits are consumed but add nothing.
      scale /= 10;
      rest_.remove_prefix(1);
    }
    return nanos;
  }

  // `word` must be lower case, because only the input is lowered before comparing.
  std::expected<void, ReadError> letters_ignoring_case(std::string_view word) {
    for (char expected : word) {
      if (rest_.empty()) return std::unexpected(ReadError::too_short);
      if (lower(rest_.front()) != expected) return std::unexpected(ReadError::invalid);
      rest_.remove_prefix(1);
    }
    return {};
  }

 private:
  std::string_view rest_;
};

// Both bounds are inclusive. A failed read passes through unchanged, so its original error is the
// one reported.
std::expected<int, ReadError> in_range(std::expected<int, ReadError> value, int low, int high) {
  if (value && (*value < low || *value > high)) return std::unexpected(ReadError::out_of_range);
  return value;
}

// The offset from UTC in seconds: "Z", "UTC" or a signed hh[:]mm.
std::expected<int, ReadError> read_offset(Reader& in) {
  if (in.at_end()) return std::unexpected(ReadError::too_short);
  if (in.skip("Z") || in.skip("z")) return 0;
  if (in.next_is('U') || in.next_is('u')) {
    if (auto utc = in.letters_ignoring_case("utc"); !utc) return std::unexpected(utc.error());
    return 0;
  }
  int sign = 0;
  if (in.skip("+")) {
    sign = 1;
  } else if (in.skip("-") || in.skip("\u2212")) {
    sign = -1;
  } else {
    return std::unexpected(ReadError::invalid);
  }
  const auto hours = in_range(in.digits(2), 0, 23);
  if (!hours) return std::unexpected(hours.error());
  // White space is skipped only when there is no colon: "+05 30" and "+0530" are read, while "+05:
  // 30" fails at the blank.
  if (!in.skip(":")) in.skip_white_space();
  const auto minutes = in_range(in.digits(2), 0, 59);
  if (!minutes) return std::unexpected(minutes.error());
  // The sign covers hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600.
  return sign * (*hours * 3600 + *minutes * 60);
}

std::expected<UtcInstant, ReadError> read_date_time(Reader& in) {
  const auto year = in.digits(4);
  if (!year) return std::unexpected(year.error());
  if (auto dash = in.one_of("-"); !dash) return std::unexpected(dash.error());
  const auto month = in_range(in.digits(2), 1, 12);
  if (!month) return std::unexpected(month.error());
  if (auto dash = in.one_of("-"); !dash) return std::unexpected(dash.error());
  // Month lengths are not known here, so February 30 passes and is refused by the date check
  // further down.
  const auto day = in_range(in.digits(2), 1, 31);
  if (!day) return std::unexpected(day.error());
  if (auto separator = in.one_of("Tt "); !separator) return std::unexpected(separator.error());
  const auto hour = in_range(in.digits(2), 0, 23);
  if (!hour) return std::unexpected(hour.error());
  if (auto colon = in.one_of(":"); !colon) return std::unexpected(colon.error());
  const auto minute = in_range(in.digits(2), 0, 59);
  if (!minute) return std::unexpected(minute.error());
  if (auto colon = in.one_of(":"); !colon) return std::unexpected(colon.error());
  // A leap second (60) has no instant of its own in UTC as this program counts it.
  const auto second = in_range(in.digits(2), 0, 59);
  if (!second) return std::unexpected(second.error());
  std::int32_t nanos = 0;
  // A point must be followed by a digit; "12:00:00.Z" is invalid.
  if (in.skip(".")) {
    const auto fraction = in.fraction_nanos();
    if (!fraction) return std::unexpected(fraction.error());
    nanos = *fraction;
  }
  in.skip_white_space();
  const auto offset = read_offset(in);
  if (!offset) return std::unexpected(offset.error());
  in.skip_white_space();
  // Comes before the calendar check, so an impossible date followed by extra text is reported as
  // trailing input.
  if (!in.at_end()) return std::unexpected(ReadError::trailing);

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::unexpected(ReadError::out_of_range);
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // The text holds local time, so the offset is subtracted: 2026-12-14T00:00:00+01:00 is day
  // 20801, or 1797206400 seconds, less 3600. The fraction stays apart in `nanos` and counts
  // forward even before 1970.
  const std::int64_t seconds = days * 86'400 + *hour * 3600 + *minute * 60 + *second - *offset;
  return UtcInstant{seconds, nanos};
}

}  // namespace

std::expected<UtcInstant, std::string> parse_rfc3339(std::string_view text) {
  Reader in(text);
  auto instant = read_date_time(in);
  if (!instant) return std::unexpected(error_text(instant.error()));
  return *instant;
}

}  // namespace agenda
