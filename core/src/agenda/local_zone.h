// The process's local time zone, read from its zone file (TZif) by this program rather than by
// the C library, so that a zone file replaced while the program runs is seen: the C library
// reads a file named by TZ once and never again, however often it is asked to.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agenda {

// The rules of one zone file.
class ZoneRules {
 public:
  // The offset from UTC in effect at an instant, and the leap seconds counted up to it (only
  // files with leap second records have any).
  struct Offset {
    std::int64_t utc_offset_seconds = 0;
    std::int64_t leap_seconds = 0;
  };

  // Reads a TZif file (versions 1 to 4). Everything is checked before use; a file that is not
  // sound gives an error that says what is wrong with it.
  static std::expected<ZoneRules, std::string> parse(std::string_view tzif);

  // UTC all the time.
  static ZoneRules utc();

  // The offset at `seconds` since the epoch, or none for instants so far away that only the C
  // library's arithmetic is trusted with them.
  std::optional<Offset> at(std::int64_t seconds) const;

  // A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), as a zone file's footer gives it.
  struct DayRule {
    enum class Kind { julian_without_leap_day, day_of_year, month_week_day };
    Kind kind = Kind::month_week_day;
    int day = 0;    // Jn: 1-365; n: 0-365; Mm.w.d: weekday 0 (Sunday) - 6
    int week = 0;   // Mm.w.d: 1-5, 5 meaning the last
    int month = 0;  // Mm.w.d: 1-12
    std::int64_t time = 7200;  // local time of day of the change, -167 h to 167 h
  };
  struct PosixRule {
    std::int64_t standard_offset = 0;  // seconds east of UTC
    bool has_daylight = false;
    std::int64_t daylight_offset = 0;
    DayRule start;  // in standard time
    DayRule end;    // in daylight time
  };
  static std::optional<PosixRule> parse_posix_rule(std::string_view text);

 private:
  std::int64_t leap_seconds_at(std::int64_t seconds) const;

  struct LocalType {
    std::int64_t utc_offset = 0;
    bool daylight = false;
  };
  struct Leap {
    std::int64_t at = 0;
    std::int64_t total = 0;
  };
  std::vector<std::int64_t> transitions_;
  std::vector<std::uint8_t> transition_types_;
  std::vector<LocalType> types_;
  std::vector<Leap> leaps_;
  std::optional<PosixRule> footer_;
  std::size_t first_type_ = 0;  // the type before the first transition
};

// Where the local zone's offsets now come from.
enum class LocalZoneSource {
  zone_file,  // this program's reading of the zone file
  c_library,  // localtime_r: TZ is a POSIX rule, or the zone file could not be used
  utc,        // something other than a file (a FIFO, a folder) is where the zone file should be
};

// Reads TZ and the zone file it names anew when either changed since the last call (the file's
// device, inode, size or time of change; one stat when nothing did), and has the C library
// read TZ anew too. Called where the local time is about to be shown again, never for each
// conversion. A zone file that cannot be used is reported on stderr once.
LocalZoneSource refresh_local_zone();

// The local zone's offset at an instant, or none when the C library is to be asked. The first
// call reads the zone if no refresh did yet. Safe from any thread.
std::optional<ZoneRules::Offset> local_zone_offset(std::int64_t seconds);

}  // namespace agenda
