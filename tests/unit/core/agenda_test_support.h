// Helpers shared by the agenda and tray tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "agenda/date_time.h"
#include "agenda/local_zone.h"
#include "agenda/records.h"
#include "agenda/rfc3339.h"
#include "tray/tray_menu.h"

namespace agenda_test {

// Central European time with its daylight saving rules, written as a POSIX rule so that no
// zone database is needed.
inline constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* new_york = "EST5EDT,M3.2.0,M11.1.0";

// Sets TZ for the lifetime of the object and restores it afterwards; the local zone is read
// anew each time, as the tray does before it shows times.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    agenda::refresh_local_zone();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    agenda::refresh_local_zone();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// An instant from RFC 3339 text that the test knows to be valid.
inline agenda::UtcInstant at(const char* text) {
  auto instant = agenda::parse_rfc3339(text);
  EXPECT_TRUE(instant.has_value()) << text;
  return instant.value_or(agenda::UtcInstant{});
}

inline agenda::UtcInstant plus_ms(agenda::UtcInstant instant, std::int64_t ms) {
  std::int64_t nanos = instant.nanos + (ms % 1000) * 1'000'000;
  std::int64_t seconds = instant.seconds + ms / 1000;
  if (nanos < 0) nanos += 1'000'000'000, seconds -= 1;
  if (nanos >= 1'000'000'000) nanos -= 1'000'000'000, seconds += 1;
  return {seconds, static_cast<std::int32_t>(nanos)};
}

inline std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(BRANNOWICK_FIXTURES) + "/agenda/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline agenda::DesktopAgenda fixture_agenda(const std::string& name) {
  auto decoded = agenda::decode_desktop_agenda(nlohmann::json::parse(fixture_text(name)));
  EXPECT_TRUE(decoded.has_value()) << name << ": " << decoded.error().message;
  return decoded.value_or(agenda::DesktopAgenda{});
}

// One line per row, with the id its native entry gets:
//   "> label [id]" enabled item, "  label [row-n]" disabled item,
//   "[x] label [id]" / "[ ] label [id]" check item, "---" separator.
inline std::vector<std::string> row_lines(const std::vector<tray::TrayMenuEntry>& rows) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string id = " [" + tray::tray_entry_id(rows[i], i).value_or("") + "]";
    if (const auto* row = std::get_if<tray::TrayItem>(&rows[i])) {
      lines.push_back((row->command ? "> " : "  ") + row->label + id);
    } else if (const auto* check = std::get_if<tray::TrayCheckItem>(&rows[i])) {
      lines.push_back((check->checked ? "[x] " : "[ ] ") + check->label + id);
    } else {
      lines.push_back("---");
    }
  }
  return lines;
}

}  // namespace agenda_test
