#include "agenda/local_zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <utility>

namespace agenda {
namespace {

constexpr std::int64_t seconds_in_day = 86'400;
// Real zone files are a few KiB; anything larger is not one.
constexpr std::size_t max_zone_file_size = 1 << 20;
// Past this distance from the epoch (about 34,000 years) the C library answers.
constexpr std::int64_t max_answered_seconds = std::int64_t{1} << 40;

// Reads big-endian fields from the file's bytes, never past its end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  bool has(std::uint64_t count) const { return count <= left(); }
  std::string_view take(std::size_t count) {
    const std::string_view part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }
  std::uint64_t unsigned_field(std::size_t width) {
    std::uint64_t value = 0;
    for (unsigned char byte : take(width)) value = (value << 8) | byte;
    return value;
  }
  std::int64_t signed_field(std::size_t width) {
    const std::uint64_t value = unsigned_field(width);
    if (width == 8) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = std::uint64_t{1} << (width * 8 - 1);
    return static_cast<std::int64_t>(value ^ sign) - static_cast<std::int64_t>(sign);
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

struct Header {
  char version = 0;
  std::uint32_t isut = 0, isstd = 0, leaps = 0, times = 0, types = 0, chars = 0;
  // The size of the data block after the header, with `time_width`-byte times.
  std::uint64_t data_size(std::uint64_t time_width) const {
    return std::uint64_t{times} * (time_width + 1) + std::uint64_t{types} * 6 + chars +
           std::uint64_t{leaps} * (time_width + 4) + isstd + isut;
  }
};

std::expected<Header, std::string> read_header(Reader& in) {
  if (!in.has(44)) return std::unexpected("shorter than a header");
  if (in.take(4) != "TZif") return std::unexpected("not a zone file");
  Header header;
  header.version = in.take(1)[0];
  if (header.version != '\0' && (header.version < '2' || header.version > '4'))
    return std::unexpected("unknown version");
  in.take(15);
  for (std::uint32_t* count : {&header.isut, &header.isstd, &header.leaps, &header.times, &header.types, &header.chars})
    *count = static_cast<std::uint32_t>(in.unsigned_field(4));
  if (header.types == 0 || header.types > 256) return std::unexpected("bad count of local time types");
  if (header.chars == 0) return std::unexpected("no time zone designations");
  if ((header.isut != 0 && header.isut != header.types) || (header.isstd != 0 && header.isstd != header.types))
    return std::unexpected("bad count of indicators");
  return header;
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                         std::chrono::day{day}};
  return std::chrono::sys_days{date}.time_since_epoch().count();
}

// The instant of a rule's change in `year`: its day at midnight UTC, plus its local time of
// day, less the offset in force before the change.
std::int64_t change_instant(const ZoneRules::DayRule& rule, std::int64_t year, std::int64_t offset_before) {
  std::int64_t day = 0;
  switch (rule.kind) {
    case ZoneRules::DayRule::Kind::julian_without_leap_day:
      day = days_from_civil(year, 1, 1) + rule.day - 1 + (rule.day >= 60 && is_leap_year(year) ? 1 : 0);
      break;
    case ZoneRules::DayRule::Kind::day_of_year:
      day = days_from_civil(year, 1, 1) + rule.day;
      break;
    case ZoneRules::DayRule::Kind::month_week_day: {
      const auto month = static_cast<unsigned>(rule.month);
      const std::int64_t first = days_from_civil(year, month, 1);
      const int length = static_cast<int>(days_from_civil(month == 12 ? year + 1 : year, month % 12 + 1, 1) - first);
      const int first_weekday = static_cast<int>(
          std::chrono::weekday{std::chrono::sys_days{std::chrono::days{first}}}.c_encoding());
      int offset = (rule.day - first_weekday + 7) % 7;
      // Week 5 means the last such weekday; so does any week the month is too short for.
      for (int week = 1; week < rule.week && offset + 7 < length; ++week) offset += 7;
      day = first + offset;
      break;
    }
  }
  return day * seconds_in_day + rule.time - offset_before;
}

// The offset a POSIX rule gives at an instant. The changes are those of the instant's year in
// UTC, as the C library counts them, so that both agree at every instant.
std::int64_t rule_offset(const ZoneRules::PosixRule& rule, std::int64_t seconds) {
  if (!rule.has_daylight) return rule.standard_offset;
  const std::int64_t year = static_cast<int>(
      std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{seconds}})}
          .year());
  const std::int64_t start = change_instant(rule.start, year, rule.standard_offset);
  const std::int64_t end = change_instant(rule.end, year, rule.daylight_offset);
  // In the southern hemisphere daylight time spans the new year.
  const bool daylight = start > end ? (seconds < end || seconds >= start) : (seconds >= start && seconds < end);
  return daylight ? rule.daylight_offset : rule.standard_offset;
}

// ASCII alone, whatever the locale.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses the parts of a POSIX TZ rule.
class RuleText {
 public:
  explicit RuleText(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool skip(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }
  bool next_starts_name() const {
    return at_ < text_.size() && (text_[at_] == '<' || is_letter(text_[at_]));
  }

  // A zone designation: three or more letters, or <...> of letters, digits, '+' and '-'.
  bool name() {
    std::size_t length = 0;
    if (skip('<')) {
      while (at_ < text_.size() &&
             (is_letter(text_[at_]) || is_digit(text_[at_]) || text_[at_] == '+' || text_[at_] == '-')) {
        ++at_;
        ++length;
      }
      return skip('>') && length >= 3;
    }
    while (at_ < text_.size() && is_letter(text_[at_])) {
      ++at_;
      ++length;
    }
    return length >= 3;
  }

  // [+-]hh[:mm[:ss]] with hh up to `max_hours`, in seconds.
  std::optional<std::int64_t> clock(int max_hours) {
    std::int64_t sign = 1;
    if (skip('-')) {
      sign = -1;
    } else {
      skip('+');
    }
    auto hours = number(3);
    if (!hours || *hours > max_hours) return std::nullopt;
    std::int64_t total = *hours * 3600;
    for (std::int64_t unit : {60, 1}) {
      if (!skip(':')) break;
      auto part = number(2);
      if (!part || *part > 59) return std::nullopt;
      total += *part * unit;
    }
    return sign * total;
  }

  std::optional<ZoneRules::DayRule> day_rule() {
    ZoneRules::DayRule rule;
    if (skip('J')) {
      auto day = number(3);
      if (!day || *day < 1 || *day > 365) return std::nullopt;
      rule.kind = ZoneRules::DayRule::Kind::julian_without_leap_day;
      rule.day = static_cast<int>(*day);
    } else if (skip('M')) {
      auto month = number(2);
      if (!month || *month < 1 || *month > 12 || !skip('.')) return std::nullopt;
      auto week = number(1);
      if (!week || *week < 1 || *week > 5 || !skip('.')) return std::nullopt;
      auto weekday = number(1);
      if (!weekday || *weekday > 6) return std::nullopt;
      rule.kind = ZoneRules::DayRule::Kind::month_week_day;
      rule.month = static_cast<int>(*month);
      rule.week = static_cast<int>(*week);
      rule.day = static_cast<int>(*weekday);
    } else {
      auto day = number(3);
      if (!day || *day > 365) return std::nullopt;
      rule.kind = ZoneRules::DayRule::Kind::day_of_year;
      rule.day = static_cast<int>(*day);
    }
    if (skip('/')) {
      auto time = clock(167);
      if (!time) return std::nullopt;
      rule.time = *time;
    }
    return rule;
  }

 private:
  std::optional<std::int64_t> number(std::size_t max_digits) {
    std::size_t digits = 0;
    std::int64_t value = 0;
    while (at_ < text_.size() && digits < max_digits && is_digit(text_[at_])) {
      value = value * 10 + (text_[at_] - '0');
      ++at_;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<ZoneRules::PosixRule> ZoneRules::parse_posix_rule(std::string_view text) {
  RuleText in(text);
  PosixRule rule;
  if (!in.name()) return std::nullopt;
  // POSIX offsets count hours west of UTC.
  auto standard = in.clock(24);
  if (!standard) return std::nullopt;
  rule.standard_offset = -*standard;
  if (in.done()) return rule;
  if (!in.name()) return std::nullopt;
  rule.has_daylight = true;
  rule.daylight_offset = rule.standard_offset + 3600;
  if (!in.next_is(',')) {
    auto daylight = in.clock(24);
    if (!daylight) return std::nullopt;
    rule.daylight_offset = -*daylight;
  }
  // Without dates the C library falls back on rules of its own; zone files always give them.
  if (!in.skip(',')) return std::nullopt;
  auto start = in.day_rule();
  if (!start || !in.skip(',')) return std::nullopt;
  auto end = in.day_rule();
  if (!end || !in.done()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

std::expected<ZoneRules, std::string> ZoneRules::parse(std::string_view tzif) {
  if (tzif.size() > max_zone_file_size) return std::unexpected("larger than any zone file");
  Reader in(tzif);
  auto header = read_header(in);
  if (!header) return std::unexpected(header.error());
  std::size_t time_width = 4;
  if (header->version != '\0') {
    // Version 2 and later repeat the data with 64-bit times after the 32-bit block: use those.
    const std::uint64_t skipped = header->data_size(4);
    if (!in.has(skipped)) return std::unexpected("counts larger than the file");
    in.take(static_cast<std::size_t>(skipped));
    const char first_version = header->version;
    header = read_header(in);
    if (!header) return std::unexpected("second header: " + header.error());
    if (header->version != first_version) return std::unexpected("versions differ");
    time_width = 8;
  }
  if (!in.has(header->data_size(time_width))) return std::unexpected("counts larger than the file");

  ZoneRules rules;
  rules.transitions_.reserve(header->times);
  for (std::uint32_t i = 0; i < header->times; ++i) {
    const std::int64_t at = in.signed_field(time_width);
    if (!rules.transitions_.empty() && at <= rules.transitions_.back())
      return std::unexpected("transition times out of order");
    rules.transitions_.push_back(at);
  }
  rules.transition_types_.reserve(header->times);
  for (std::uint32_t i = 0; i < header->times; ++i) {
    const auto type = static_cast<std::uint8_t>(in.unsigned_field(1));
    if (type >= header->types) return std::unexpected("transition to a type that does not exist");
    rules.transition_types_.push_back(type);
  }
  rules.types_.reserve(header->types);
  for (std::uint32_t i = 0; i < header->types; ++i) {
    const std::int64_t offset = in.signed_field(4);
    const std::uint64_t daylight = in.unsigned_field(1);
    const std::uint64_t name = in.unsigned_field(1);
    if (offset == INT32_MIN || daylight > 1 || name >= header->chars) return std::unexpected("bad local time type");
    rules.types_.push_back({offset, daylight == 1});
  }
  in.take(header->chars);
  for (std::uint32_t i = 0; i < header->leaps; ++i) {
    const std::int64_t at = in.signed_field(time_width);
    const std::int64_t total = in.signed_field(4);
    if (!rules.leaps_.empty() && at <= rules.leaps_.back().at) return std::unexpected("leap seconds out of order");
    rules.leaps_.push_back({at, total});
  }
  in.take(header->isstd + header->isut);

  if (time_width == 8) {
    // The footer: a POSIX rule for the times after the last transition, between newlines.
    const std::string_view rest = in.take(in.left());
    const std::size_t end = rest.find('\n', 1);
    if (rest.empty() || rest[0] != '\n' || end == std::string_view::npos) return std::unexpected("no footer");
    const std::string_view footer = rest.substr(1, end - 1);
    if (!footer.empty()) {
      rules.footer_ = parse_posix_rule(footer);
      if (!rules.footer_) return std::unexpected("footer is not a rule");
    }
  }
  // Before the first transition: the first standard-time type, as the C library picks it.
  const auto standard = std::find_if(rules.types_.begin(), rules.types_.end(), [](const LocalType& t) { return !t.daylight; });
  rules.first_type_ = standard == rules.types_.end() ? 0 : static_cast<std::size_t>(standard - rules.types_.begin());
  return rules;
}

ZoneRules ZoneRules::utc() {
  ZoneRules rules;
  rules.types_.push_back({0, false});
  return rules;
}

std::optional<ZoneRules::Offset> ZoneRules::at(std::int64_t seconds) const {
  if (seconds > max_answered_seconds || seconds < -max_answered_seconds) return std::nullopt;
  if (transitions_.empty() || seconds < transitions_.front())
    return Offset{types_[first_type_].utc_offset, leap_seconds_at(seconds)};
  // The C library follows the footer from the last transition on, and counts no leap
  // seconds there.
  if (seconds >= transitions_.back() && footer_) return Offset{rule_offset(*footer_, seconds), 0};
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), seconds);
  const std::size_t index = static_cast<std::size_t>(after - transitions_.begin()) - 1;
  return Offset{types_[transition_types_[index]].utc_offset, leap_seconds_at(seconds)};
}

std::int64_t ZoneRules::leap_seconds_at(std::int64_t seconds) const {
  const auto after = std::upper_bound(leaps_.begin(), leaps_.end(), seconds,
                                      [](std::int64_t value, const Leap& leap) { return value < leap.at; });
  return after == leaps_.begin() ? 0 : std::prev(after)->total;
}

namespace {

// What identifies one version of a file: a replaced or rewritten file differs in one of these.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_seconds = 0;
  long changed_nanos = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// The zone file that TZ names, as the C library finds it; none when TZ is a POSIX rule, a name
// that climbs out of the zone folder, or empty (UTC).
std::optional<std::string> zone_file_path(const char* tz) {
  if (tz == nullptr) return "/etc/localtime";
  std::string_view name = tz;
  if (!name.empty() && name[0] == ':') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  if (name[0] == '/') return std::string(name);
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  const char* folder = std::getenv("TZDIR");
  if (folder == nullptr || *folder == '\0') folder = "/usr/share/zoneinfo";
  return std::string(folder) + "/" + std::string(name);
}

struct ZoneFile {
  FileIdentity identity;
  bool regular = false;
  std::expected<std::shared_ptr<const ZoneRules>, std::string> rules;
};

// Reads and parses the file at `path`; none when there is no file there. Opened without
// blocking, and read only when it is a regular file of a zone file's size, so that a FIFO or
// a device in its place costs nothing.
std::optional<ZoneFile> read_zone_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return ZoneFile{identity_of(status), S_ISREG(status.st_mode),
                    std::unexpected(std::string("cannot be opened: ") + std::strerror(error))};
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ZoneFile file{identity_of(status), S_ISREG(status.st_mode), std::unexpected("not a regular file")};
  if (file.regular) {
    std::string bytes;
    if (status.st_size > static_cast<off_t>(max_zone_file_size)) {
      file.rules = std::unexpected("larger than any zone file");
    } else {
      // One byte more than the limit shows a file that grew since the stat.
      bytes.resize(max_zone_file_size + 1);
      std::size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(got);
      auto rules = ZoneRules::parse(bytes);
      if (rules) {
        file.rules = std::make_shared<const ZoneRules>(std::move(*rules));
      } else {
        file.rules = std::unexpected(rules.error());
      }
    }
  }
  ::close(fd);
  return file;
}

struct LocalZone {
  std::optional<std::string> tz;  // TZ's text when last read
  std::optional<std::string> path;
  std::optional<FileIdentity> identity;  // of the file last read, whether used or not
  std::shared_ptr<const ZoneRules> rules;  // none: the C library answers
  // Something other than a file is in the zone file's place. The C library would wait on a
  // FIFO for ever: it is not asked, and times are shown in UTC.
  bool not_a_file = false;
};

// Refreshes run one at a time under `refresh_mutex`; conversions only copy the rules in use
// under `rules_mutex`, so that no conversion waits for a file.
std::mutex refresh_mutex;
LocalZone current;  // guarded by refresh_mutex
std::mutex rules_mutex;
std::shared_ptr<const ZoneRules> rules_in_use;  // guarded by rules_mutex
bool read_once = false;                          // guarded by rules_mutex

LocalZone read_local_zone() {
  const char* tz_text = std::getenv("TZ");
  LocalZone next;
  if (tz_text != nullptr) next.tz = tz_text;
  next.path = zone_file_path(tz_text);
  if (!next.path) return next;
  if (next.tz == current.tz && next.path == current.path && current.identity) {
    struct stat status {};
    if (::stat(next.path->c_str(), &status) == 0 && identity_of(status) == *current.identity) return current;
  }
  if (auto file = read_zone_file(*next.path)) {
    next.identity = file->identity;
    next.not_a_file = !file->regular;
    if (file->rules) {
      next.rules = *file->rules;
    } else if (next.not_a_file) {
      next.rules = std::make_shared<const ZoneRules>(ZoneRules::utc());
      std::fprintf(stderr, "shell: the time zone file %s is not a file; times are shown in UTC\n", next.path->c_str());
    } else {
      std::fprintf(stderr, "shell: the time zone file %s is not used (%s); the C library reads it\n",
                   next.path->c_str(), file->rules.error().c_str());
    }
  }
  return next;
}

}  // namespace

LocalZoneSource refresh_local_zone() {
  std::lock_guard refreshing(refresh_mutex);
  current = read_local_zone();
  // The C library answers for POSIX rules and for files this reader refuses: it reads TZ anew.
  if (!current.not_a_file) ::tzset();
  std::lock_guard lock(rules_mutex);
  rules_in_use = current.rules;
  read_once = true;
  if (current.not_a_file) return LocalZoneSource::utc;
  return rules_in_use ? LocalZoneSource::zone_file : LocalZoneSource::c_library;
}

std::optional<ZoneRules::Offset> local_zone_offset(std::int64_t seconds) {
  std::shared_ptr<const ZoneRules> rules;
  bool read = false;
  {
    std::lock_guard lock(rules_mutex);
    read = read_once;
    rules = rules_in_use;
  }
  if (!read) {
    refresh_local_zone();
    std::lock_guard lock(rules_mutex);
    rules = rules_in_use;
  }
  if (!rules) return std::nullopt;
  return rules->at(seconds);
}

}  // namespace agenda
