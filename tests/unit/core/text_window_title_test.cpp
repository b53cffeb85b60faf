/*
 * Checks how window_title turns a page's title into text for the window: invisible controls go,
 * whitespace is tidied, broken bytes are replaced and long titles are cut.
 */
#include <string>

#include <gtest/gtest.h>

#include "text/utf8.h"
#include "text/window_title.h"

namespace text {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the three bytes of "日"
// count once.
std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(WindowTitle, ControlsAndBidiControlsNeverReachTheWindowManager) {
  // Line breaks and tabs become one space, even for "\r\n", while other controls vanish without a
  // gap. The title with a NUL needs its explicit length, or the literal would end at "a".
  struct Case {
    std::string page;
    std::string shown;
  } cases[] = {
      {"Studio", "Studio"},
      {"  Studio board \n", "Studio board"},
      // A right-to-left override (U+202E) would show "invoice" U+202E "fdp.exe" as "invoiceexe.pdf".
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u202Dleft\u202C \u2067iso\u2069 \u2066a\u2068b\u200E\u200F\u061C", "left iso ab"},
      {std::string("a\0b", 3), "ab"},
      {"one\r\ntwo\tthree\u2028four", "one two three four"},
      {"bell\x07 esc\x1b[31m del\x7f c1\u0085\u009b", "bell esc[31m del c1"},
      {"bad \xff\xfe bytes \xc0\xaf", "bad \uFFFD\uFFFD bytes \uFFFD\uFFFD"},
      {"\u202E", ""},
      {"Ünïcödé 日本語 🎨", "Ünïcödé 日本語 🎨"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.page), c.shown) << c.page;
}

TEST(WindowTitle, LongTitlesAreCutToTheBoundWithAnEllipsis) {
  const std::string at_bound(kLongestWindowTitle, 'x');
  EXPECT_EQ(window_title(at_bound), at_bound);

  struct Case {
    std::string page;
  } cases[] = {
      {std::string(kLongestWindowTitle + 1, 'x')},
      {std::string(1 << 20, 'y')},
      {[] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "日";
        return s;
      }()},
      // Mostly controls: the bound on what is read still holds.
      {std::string(1 << 20, '\x01') + "tail"},
  };
  for (const auto& c : cases) {
    // A cut inside a multi-byte character would fail the UTF-8 check below.
    std::string shown = window_title(c.page);
    EXPECT_LE(code_points(shown), kLongestWindowTitle);
    EXPECT_TRUE(is_valid_utf8(shown));
    EXPECT_TRUE(shown.ends_with("\u2026")) << shown.substr(0, 40);
  }
  // The ellipsis counts towards the bound: the cut title is exactly as long as allowed.
  EXPECT_EQ(code_points(window_title(std::string(1 << 20, 'y'))), kLongestWindowTitle);
}

}  // namespace
}  // namespace text
