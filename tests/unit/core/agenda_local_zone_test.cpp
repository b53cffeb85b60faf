// The local zone read from its zone file: the same answers as the C library's for the zone
// database's files, a replaced file seen at the next refresh, and broken or hostile files
// refused without a crash, a hang or a flood of messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agenda/date_time.h"
#include "agenda/local_zone.h"
#include "agenda_test_support.h"

namespace agenda_test {
namespace {

using agenda::LocalZoneSource;
using agenda::ZoneRules;

constexpr std::int64_t year_1900 = -2'208'988'800;
constexpr std::int64_t year_2100 = 4'102'444'800;
// Not a divisor of an hour or a day, so the samples fall on every minute and hour in turn.
constexpr std::int64_t sample_step = 3 * 3600 + 7 * 60 + 11;
const std::filesystem::path zoneinfo = "/usr/share/zoneinfo";

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::tm c_library_time(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

// What differs between local_fields and localtime_r at an instant; empty when nothing does.
std::string difference_at(std::int64_t seconds) {
  const std::tm expected = c_library_time(seconds);
  const agenda::LocalFields got = agenda::local_fields({seconds, 0});
  char text[160];
  if (static_cast<int>(got.date.year()) == expected.tm_year + 1900 &&
      static_cast<unsigned>(got.date.month()) == static_cast<unsigned>(expected.tm_mon + 1) &&
      static_cast<unsigned>(got.date.day()) == static_cast<unsigned>(expected.tm_mday) && got.hour == expected.tm_hour &&
      got.minute == expected.tm_min && got.utc_offset_seconds == expected.tm_gmtoff)
    return {};
  std::snprintf(text, sizeof text, "at %lld: %d-%02u-%02u %02d:%02d %+lld, the C library %d-%02d-%02d %02d:%02d %+ld",
                static_cast<long long>(seconds), static_cast<int>(got.date.year()),
                static_cast<unsigned>(got.date.month()), static_cast<unsigned>(got.date.day()), got.hour, got.minute,
                static_cast<long long>(got.utc_offset_seconds), expected.tm_year + 1900, expected.tm_mon + 1,
                expected.tm_mday, expected.tm_hour, expected.tm_min, expected.tm_gmtoff);
  return text;
}

// Walks 1900-2100 in steps of a few hours and, wherever the C library's offset changed within
// a step, finds the change to the second and compares one second either side of it too.
struct Agreement {
  int transitions = 0;
  int differences = 0;
  std::string first_differences;
};

Agreement compare_with_c_library(const std::function<std::string(std::int64_t)>& differs,
                                 const std::function<long(std::int64_t)>& c_library_offset) {
  Agreement result;
  auto check = [&](std::int64_t seconds) {
    const std::string difference = differs(seconds);
    if (difference.empty()) return;
    if (++result.differences <= 5) result.first_differences += difference + "\n";
  };
  long previous = c_library_offset(year_1900);
  for (std::int64_t seconds = year_1900; seconds < year_2100; seconds += sample_step) {
    check(seconds);
    const long offset = c_library_offset(seconds);
    if (offset == previous) continue;
    std::int64_t before = seconds - sample_step;
    std::int64_t after = seconds;
    while (after - before > 1) {
      const std::int64_t middle = before + (after - before) / 2;
      (c_library_offset(middle) == previous ? before : after) = middle;
    }
    for (std::int64_t near : {after - 1, after, after + 1}) check(near);
    ++result.transitions;
    previous = offset;
  }
  return result;
}

struct ZoneCase {
  const char* zone;
  int min_transitions;  // that the walk must find, so that it tested the zone's changes
};

class LocalZoneAgreesWithCLibrary : public testing::TestWithParam<ZoneCase> {};

TEST_P(LocalZoneAgreesWithCLibrary, AtEveryInstantAndAroundEachChange) {
  const ZoneCase& c = GetParam();
  ASSERT_TRUE(std::filesystem::exists(zoneinfo / c.zone)) << "the zone database (tzdata) is missing " << c.zone;
  ScopedTimeZone zone(c.zone);
  ASSERT_EQ(agenda::refresh_local_zone(), LocalZoneSource::zone_file);
  const Agreement agreement =
      compare_with_c_library(difference_at, [](std::int64_t seconds) { return c_library_time(seconds).tm_gmtoff; });
  EXPECT_EQ(agreement.differences, 0) << agreement.first_differences;
  EXPECT_GE(agreement.transitions, c.min_transitions);
}

INSTANTIATE_TEST_SUITE_P(
    ZoneDatabase, LocalZoneAgreesWithCLibrary,
    testing::Values(ZoneCase{"UTC", 0}, ZoneCase{"Etc/GMT+5", 0},
                    ZoneCase{"Europe/Paris", 300},          // daylight time, wartime changes
                    ZoneCase{"America/New_York", 300},      // footer rules from 2007
                    ZoneCase{"Australia/Sydney", 150},      // southern hemisphere
                    ZoneCase{"Europe/Dublin", 300},         // negative daylight time in winter
                    ZoneCase{"Asia/Kolkata", 3},            // half-hour offset
                    ZoneCase{"Asia/Kathmandu", 2},          // 45-minute offset
                    ZoneCase{"Pacific/Chatham", 100},       // 45-minute offset with daylight time
                    ZoneCase{"America/St_Johns", 200},      // half-hour offset with daylight time
                    ZoneCase{"Australia/Lord_Howe", 100},   // half-hour daylight saving
                    ZoneCase{"America/Sao_Paulo", 60},      // daylight time abolished in 2019
                    ZoneCase{"Asia/Tehran", 50},            // daylight time abolished in 2022
                    ZoneCase{"Africa/Casablanca", 150},     // Ramadan changes listed to 2087
                    ZoneCase{"America/Santiago", 150},      // changes at 24:00
                    ZoneCase{"America/Nuuk", 100},          // changes at negative hours
                    ZoneCase{"Asia/Jerusalem", 150},        // changes at 26:00
                    ZoneCase{"right/Europe/London", 200}),  // leap seconds
    [](const testing::TestParamInfo<ZoneCase>& info) {
      std::string name;
      for (char ch : std::string(info.param.zone)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A zone file of one type and one transition at the epoch, with `footer` after it.
std::string zone_file_with_footer(const std::string& footer) {
  auto field = [](std::uint64_t value, int width) {
    std::string bytes;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes;
  };
  auto header = [&](std::uint32_t times) {
    return std::string("TZif2") + std::string(15, '\0') + field(0, 4) + field(0, 4) + field(0, 4) + field(times, 4) +
           field(1, 4) + field(4, 4);
  };
  const std::string type = field(0, 4) + std::string("\0\0", 2);
  return header(0) + type + std::string("UTC\0", 4) + header(1) + field(0, 8) + std::string(1, '\0') + type +
         std::string("UTC\0", 4) + "\n" + footer + "\n";
}

// Rule forms that no file of the database may use today: the footer is read as the C library
// reads the same text in TZ, from 1970 on (before it, the C library counts rule years from
// 1970).
TEST(LocalZoneFooter, RulesAgreeWithTheCLibrarysReadingOfTheSameText) {
  const char* rules[] = {
      "EST5EDT,M3.2.0,M11.1.0",
      "<+03>-3",
      "<-0330>3:30",
      "AAA3BBB,J60/-1,J300/26",            // Julian days without Feb 29, times before and after the day
      "XXX-10YYY-11:30,100/0,300/167",     // zero-based days, a stated daylight offset, 167 h
      "EST5EDT,0/0,J365/25",               // daylight time all year
      "IST-1GMT0,M10.5.0,M3.5.0/1",        // negative daylight time
      "NZST-12NZDT,M9.5.0,M4.1.0/3",       // southern hemisphere
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",  // negative times of day
      "AAA-1BBB,M2.5.0/-167,M11.4.6/167:59:59",
  };
  for (const char* text : rules) {
    SCOPED_TRACE(text);
    auto parsed = ZoneRules::parse(zone_file_with_footer(text));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ScopedTimeZone zone(text);
    auto c_library_offset = [](std::int64_t seconds) { return c_library_time(seconds).tm_gmtoff; };
    auto differs = [&](std::int64_t seconds) -> std::string {
      if (seconds < 0) return {};
      const auto offset = parsed->at(seconds);
      const long expected = c_library_offset(seconds);
      if (offset && offset->utc_offset_seconds == expected) return {};
      return "at " + std::to_string(seconds) + ": " + (offset ? std::to_string(offset->utc_offset_seconds) : "none") +
             ", the C library " + std::to_string(expected);
    };
    const Agreement agreement = compare_with_c_library(differs, c_library_offset);
    EXPECT_EQ(agreement.differences, 0) << agreement.first_differences;
  }
}

struct Layout {
  std::size_t second_header = 0;  // where the 64-bit block's header starts
  std::uint32_t times = 0;
  std::uint32_t types = 0;
  std::size_t types_at = 0;  // the 64-bit block's local time types
  std::size_t footer_at = 0;
};

std::uint32_t count_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void set_count(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

Layout layout_of(const std::string& bytes) {
  auto block_size = [&](std::size_t header, std::size_t width) {
    const std::uint32_t isut = count_at(bytes, header + 20), isstd = count_at(bytes, header + 24),
                        leaps = count_at(bytes, header + 28), times = count_at(bytes, header + 32),
                        types = count_at(bytes, header + 36), chars = count_at(bytes, header + 40);
    return times * (width + 1) + types * 6 + chars + leaps * (width + 4) + isstd + isut;
  };
  Layout layout;
  layout.second_header = 44 + block_size(0, 4);
  layout.times = count_at(bytes, layout.second_header + 32);
  layout.types = count_at(bytes, layout.second_header + 36);
  layout.types_at = layout.second_header + 44 + layout.times * 9;
  layout.footer_at = layout.second_header + 44 + block_size(layout.second_header, 8);
  return layout;
}

// Sets an environment variable for the lifetime of the object, without refreshing the zone.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A folder of its own for each test, removed afterwards.
class LocalZoneFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "local-zone-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    agenda::refresh_local_zone();
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

constexpr std::int64_t winter_noon_2026 = 1'768'478'400;  // 2026-01-15T12:00:00Z

struct ReplaceCase {
  const char* what;
  const char* tz;  // "{}" stands for the zone file's path, "{name}" for its name under TZDIR
  bool in_place;   // written over in place (same inode), or a new file renamed over it
};

TEST_F(LocalZoneFiles, AReplacedZoneFileIsSeenAtTheNextRefresh) {
  const ReplaceCase cases[] = {
      {"TZ=:path, renamed over", ":{}", false},
      {"TZ=:path, written in place", ":{}", true},
      {"TZ=path, renamed over", "{}", false},
      {"TZ=name under TZDIR, renamed over", "{name}", false},
  };
  ScopedVariable zone_folder("TZDIR", folder_.string());
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = folder_ / "Local";
    write_bytes(file, read_bytes(zoneinfo / "Europe/Paris"));
    std::string tz = c.tz;
    if (tz == "{name}") tz = "Local";
    if (auto at = tz.find("{}"); at != std::string::npos) tz.replace(at, 2, file.string());
    ScopedTimeZone zone(tz.c_str());
    ASSERT_EQ(agenda::refresh_local_zone(), LocalZoneSource::zone_file);
    EXPECT_EQ(agenda::local_fields({winter_noon_2026, 0}).hour, 13);

    const std::string tokyo = read_bytes(zoneinfo / "Asia/Tokyo");
    if (c.in_place) {
      write_bytes(file, tokyo);
    } else {
      write_bytes(folder_ / "Local.new", tokyo);
      std::filesystem::rename(folder_ / "Local.new", file);
    }
    EXPECT_EQ(agenda::refresh_local_zone(), LocalZoneSource::zone_file);
    const agenda::LocalFields after = agenda::local_fields({winter_noon_2026, 0});
    EXPECT_EQ(after.hour, 21);
    EXPECT_EQ(after.utc_offset_seconds, 9 * 3600);
  }
}

// A version 1 file has only 32-bit times and no footer: read as the C library reads it.
TEST_F(LocalZoneFiles, AVersionOneFileIsReadAsTheCLibraryReadsIt) {
  std::string bytes = read_bytes(zoneinfo / "America/New_York");
  bytes.resize(layout_of(bytes).second_header);
  bytes[4] = '\0';
  const std::filesystem::path file = folder_ / "Version1";
  write_bytes(file, bytes);
  const std::string tz = ":" + file.string();
  ScopedTimeZone zone(tz.c_str());
  ASSERT_EQ(agenda::refresh_local_zone(), LocalZoneSource::zone_file);
  const Agreement agreement =
      compare_with_c_library(difference_at, [](std::int64_t seconds) { return c_library_time(seconds).tm_gmtoff; });
  EXPECT_EQ(agreement.differences, 0) << agreement.first_differences;
  EXPECT_GE(agreement.transitions, 200);
}

// Threads converting while the zone is replaced under them see one zone or the other, whole.
TEST_F(LocalZoneFiles, ConversionsOnOtherThreadsSeeOneZoneOrTheOther) {
  const std::filesystem::path file = folder_ / "Local";
  const std::string zones[] = {read_bytes(zoneinfo / "Europe/Paris"), read_bytes(zoneinfo / "Asia/Tokyo")};
  write_bytes(file, zones[0]);
  const std::string tz = ":" + file.string();
  ScopedTimeZone zone(tz.c_str());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const std::int64_t offset = agenda::local_fields({winter_noon_2026, 0}).utc_offset_seconds;
        if (offset != 3600 && offset != 9 * 3600) wrong.fetch_add(1);
      }
    });
  }
  for (int round = 1; round <= 60; ++round) {
    write_bytes(folder_ / "Local.new", zones[round % 2]);
    std::filesystem::rename(folder_ / "Local.new", file);
    agenda::refresh_local_zone();
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct HostileCase {
  const char* what;
  std::function<void(std::string&, const Layout&)> spoil;
};

// Each broken file is refused by the parser, and through TZ it leaves the C library answering,
// with one line on stderr however often the zone is refreshed.
TEST_F(LocalZoneFiles, BrokenZoneFilesAreRefusedOnceAndTheCLibraryAnswers) {
  const std::string sound = read_bytes(zoneinfo / "Europe/Paris");
  const Layout paris = layout_of(sound);
  ASSERT_GT(paris.times, 2u);
  ASSERT_EQ(sound[paris.footer_at], '\n');
  const HostileCase cases[] = {
      {"a truncated header", [](std::string& b, const Layout&) { b.resize(30); }},
      {"truncated in the 64-bit data", [](std::string& b, const Layout& l) { b.resize(l.second_header + 100); }},
      {"32-bit transition count past the end", [](std::string& b, const Layout&) { set_count(b, 32, 0xffffffff); }},
      {"64-bit transition count past the end",
       [](std::string& b, const Layout& l) { set_count(b, l.second_header + 32, 0x7fffffff); }},
      {"all counts at their largest",
       [](std::string& b, const Layout& l) {
         for (std::size_t at = 20; at < 44; at += 4) set_count(b, l.second_header + at, 0xffffffff);
       }},
      {"no local time types", [](std::string& b, const Layout& l) { set_count(b, l.second_header + 36, 0); }},
      {"a transition to a type that does not exist",
       [](std::string& b, const Layout& l) { b[l.second_header + 44 + l.times * 8] = static_cast<char>(l.types); }},
      {"transitions out of order",
       [](std::string& b, const Layout& l) { std::swap_ranges(b.begin() + l.second_header + 44, b.begin() + l.second_header + 52,
                         b.begin() + l.second_header + 52);
       }},
      {"a daylight flag of 7", [](std::string& b, const Layout& l) { b[l.types_at + 4] = 7; }},
      {"a designation past the designations",
       [](std::string& b, const Layout& l) { b[l.types_at + 5] = static_cast<char>(0xff); }},
      {"an unknown version", [](std::string& b, const Layout&) { b[4] = '9'; }},
      {"a footer without its closing newline", [](std::string& b, const Layout&) { b.pop_back(); }},
      {"a garbage footer",
       [](std::string& b, const Layout& l) { b.replace(l.footer_at, std::string::npos, "\n\x01\xff<garbage>\n"); }},
      {"a footer with month 13",
       [](std::string& b, const Layout& l) { b.replace(l.footer_at, std::string::npos, "\nCET-1CEST,M13.5.0,M10.5.0/3\n"); }},
      {"a footer offset beyond a day",
       [](std::string& b, const Layout& l) { b.replace(l.footer_at, std::string::npos, "\nCET-25\n"); }},
      {"a footer time beyond 167 hours",
       [](std::string& b, const Layout& l) { b.replace(l.footer_at, std::string::npos, "\nCET-1CEST,M3.5.0/168,M10.5.0/3\n"); }},
      {"larger than any zone file", [](std::string& b, const Layout&) { b.append(std::size_t{2} << 20, '\n'); }},
  };
  const std::filesystem::path file = folder_ / "Broken";
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound;
    c.spoil(bytes, paris);
    EXPECT_FALSE(ZoneRules::parse(bytes).has_value());

    write_bytes(folder_ / "Broken.new", bytes);
    std::filesystem::rename(folder_ / "Broken.new", file);
    const std::string tz = ":" + file.string();
    testing::internal::CaptureStderr();
    std::optional<LocalZoneSource> first;
    std::optional<LocalZoneSource> second;
    {
      ScopedTimeZone zone(tz.c_str());
      first = agenda::refresh_local_zone();
      second = agenda::refresh_local_zone();
      for (std::int64_t seconds : {year_1900, std::int64_t{0}, winter_noon_2026, year_2100})
        EXPECT_EQ(difference_at(seconds), "");
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, LocalZoneSource::c_library);
    EXPECT_EQ(second, LocalZoneSource::c_library);
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  }
}

// Something other than a file in the zone file's place: the refresh neither blocks nor asks the
// C library (which would wait on a FIFO for ever), and times are shown in UTC.
TEST_F(LocalZoneFiles, AFifoOrFolderInPlaceOfTheZoneFileNeverBlocks) {
  const std::filesystem::path fifo = folder_ / "Fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder_ / "Folder");
  for (const std::filesystem::path& path : {fifo, folder_ / "Folder"}) {
    SCOPED_TRACE(path.string());
    // Not ScopedTimeZone: it has the C library read the zone too, and that would wait.
    ScopedVariable zone("TZ", ":" + path.string());
    testing::internal::CaptureStderr();
    auto refreshed = std::async(std::launch::async, [] { return agenda::refresh_local_zone(); });
    if (refreshed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the refresh is blocked";
      // A writer that comes and goes lets the blocked open end, and its read meet the end of
      // the file, so that the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      refreshed.wait();
    }
    EXPECT_EQ(refreshed.get(), LocalZoneSource::utc);
    EXPECT_EQ(agenda::refresh_local_zone(), LocalZoneSource::utc);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    const agenda::LocalFields local = agenda::local_fields({winter_noon_2026, 0});
    EXPECT_EQ(local.hour, 12);
    EXPECT_EQ(local.utc_offset_seconds, 0);
  }
}

}  // namespace
}  // namespace agenda_test
