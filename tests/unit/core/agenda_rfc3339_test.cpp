/*
 * Tables of date-time texts fix what the RFC 3339 reader accepts, which instant it yields and
 * which error it gives. Accepted texts are read and then written back as UTC with milliseconds, so
 * the offset arithmetic shows in the result, while the nanoseconds are checked apart because the
 * written form drops them. A last test covers the difference between two instants, which rounds
 * toward zero on both sides.
 */
#include <gtest/gtest.h>

#include "agenda/date_time.h"
#include "agenda/rfc3339.h"

namespace {

using agenda::format_utc_milliseconds;
using agenda::parse_rfc3339;

struct Accepted {
  const char* text;
  const char* utc;  // with milliseconds
  std::int32_t nanos;
};

// The offset is subtracted to reach UTC: 18:30 at -01:30, here with a Unicode minus and a space
// for the colon, is 20:00. A tenth fraction digit is read but dropped without rounding, and so is
// what lies below a millisecond on output: .999999999 becomes .999.
TEST(Rfc3339, AcceptsTheStandardFormAndTheLenientOnes) {
  const Accepted cases[] = {
      {"2025-03-01T19:30:00+01:00", "2025-03-01T18:30:00.000Z", 0},
      {"2025-03-01T18:30:00Z", "2025-03-01T18:30:00.000Z", 0},
      {"2025-03-01 18:30:00.250z", "2025-03-01T18:30:00.250Z", 250'000'000},
      {"2025-03-01t18:30:00 UTC", "2025-03-01T18:30:00.000Z", 0},
      {"2025-03-01T18:30:00uTc", "2025-03-01T18:30:00.000Z", 0},
      {"2025-03-01T18:30:00 +0100", "2025-03-01T17:30:00.000Z", 0},
      {"2025-03-01T18:30:00\u221201 30", "2025-03-01T20:00:00.000Z", 0},
      {"2025-03-01T18:30:00-00:30", "2025-03-01T19:00:00.000Z", 0},
      {"2025-03-01T00:10:00+02:00", "2025-02-28T22:10:00.000Z", 0},
      {"2025-03-01T18:30:00.123456789Z", "2025-03-01T18:30:00.123Z", 123'456'789},
      {"2025-03-01T18:30:00.1234567899Z", "2025-03-01T18:30:00.123Z", 123'456'789},
      {"2025-03-01T18:30:00.5Z \t", "2025-03-01T18:30:00.500Z", 500'000'000},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z", 0},
      // Far beyond what a 64-bit nanosecond count reaches.
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z", 0},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999Z", 999'999'999},
  };
  for (const Accepted& c : cases) {
    const auto instant = parse_rfc3339(c.text);
    // The error is read only if the check fails, which matters because a successful result has
    // none.
    ASSERT_TRUE(instant.has_value()) << c.text << ": " << instant.error();
    EXPECT_EQ(format_utc_milliseconds(*instant), c.utc) << c.text;
    EXPECT_EQ(instant->nanos, c.nanos) << c.text;
  }
}

TEST(Rfc3339, SameInstantWhateverTheOffset) {
  EXPECT_EQ(parse_rfc3339("2025-03-01T19:30:00+01:00"), parse_rfc3339("2025-03-01T18:30:00Z"));
}

struct Rejected {
  const char* text;
  const char* error;
};

TEST(Rfc3339, FailuresGiveTheReadersTexts) {
  // A text that stops too soon, a wrong character, a number too large for its place and leftover
  // text have separate errors. In the byte order mark case the literal is split so that the digits
  // of 2025 aren't taken into the last hexadecimal escape.
  const Rejected cases[] = {
      {"2025-03-01T18:30:00", "premature end of input"},
      {"2025-03-01", "premature end of input"},
      {"", "premature end of input"},
      {"2025-03-01T18:30:00+01", "premature end of input"},
      {"2025-03-01T18:30:00.", "premature end of input"},
      {"2025-03-01T18:30:00 U", "premature end of input"},
      {"2025-03-01T18:30:00Z.", "trailing input"},
      {"2025-03-01T18:30:00Z x", "trailing input"},
      {"2025-03-01T18:30:00+01:00Z", "trailing input"},
      {"2025-03-01X18:30:00Z", "input contains invalid characters"},
      {"2025/03/01T18:30:00Z", "input contains invalid characters"},
      {"2025-O3-01T18:30:00Z", "input contains invalid characters"},
      {"2025-03-01T18:30:00.Z", "input contains invalid characters"},
      {"2025-03-01T18:30:00+1:00", "input contains invalid characters"},
      {"2025-03-01T18:30:00 GMT", "input contains invalid characters"},
      {"\xEF\xBB\xBF"
       "2025-03-01T18:30:00Z",
       "input contains invalid characters"},
      {"2025-13-01T18:30:00Z", "input is out of range"},
      {"2025-02-30T18:30:00Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T18:60:00Z", "input is out of range"},
      {"2025-03-01T18:30:00+24:00", "input is out of range"},
      {"2025-03-01T18:30:00+01:60", "input is out of range"},
  };
  for (const Rejected& c : cases) {
    const auto instant = parse_rfc3339(c.text);
    ASSERT_FALSE(instant.has_value()) << c.text;
    EXPECT_EQ(instant.error(), c.error) << c.text;
  }
}

TEST(MillisecondsBetween, TruncatesTowardZero) {
  // An instant is whole seconds plus nanoseconds that count forward, also before the base: {999,
  // 999'400'000} is 0.6 ms short of 1000 seconds. Rounding down would give -1 there instead of 0.
  const agenda::UtcInstant base{1'000, 0};
  EXPECT_EQ(agenda::milliseconds_between({1'000, 600'000}, base), 0);    // 0.6 ms ahead
  EXPECT_EQ(agenda::milliseconds_between({999, 999'400'000}, base), 0);  // 0.6 ms behind
  EXPECT_EQ(agenda::milliseconds_between({1'001, 500'000}, base), 1'000);
  // 998.999 seconds less 1000 is -1.001 seconds, so the borrow between seconds and nanoseconds has
  // to come out as -1001.
  EXPECT_EQ(agenda::milliseconds_between({998, 999'000'000}, base), -1'001);
  EXPECT_EQ(agenda::milliseconds_between({1'300, 0}, base), 300'000);
}

}  // namespace
