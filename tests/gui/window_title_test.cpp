// A page's title on its way to the window manager: the page's own script sets it.
#include <gtest/gtest.h>

#include <string>

#include "navigation_support.h"
#include "text/utf8.h"
#include "text/window_title.h"

namespace shell {
namespace {

using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

class WindowTitle : public testing::NavigationTest {};

TEST_F(WindowTitle, APagesTitleReachesTheWindowWithoutControlsAndBounded) {
  testing::serve_page(service(), "/titled", "<!doctype html><title>Plain</title>");
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto page = app.webview("tab-1");
  page->navigate(service().url("/titled"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/titled"));
  GtkWindow* window = app.window("tab-1")->native();
  ASSERT_TRUE(pump_until([&] { return std::string(gtk_window_get_title(window)) == "Plain"; }));

  // A right-to-left override, an isolate, a bell and a line break, then a megabyte of text.
  evaluate(page, "document.title = 'invoice\\u202Efdp.exe \\u2067x\\u2069\\u0007\\nnext ' + 'y'.repeat(1 << 20); true");
  ASSERT_TRUE(pump_until([&] { return std::string(gtk_window_get_title(window)).starts_with("invoice"); }));
  const std::string shown = gtk_window_get_title(window);
  EXPECT_TRUE(shown.starts_with("invoicefdp.exe x next yyy")) << shown.substr(0, 60);
  EXPECT_EQ(shown.find("\u202E"), std::string::npos);
  EXPECT_EQ(shown.find("\u2067"), std::string::npos);
  EXPECT_EQ(shown.find('\a'), std::string::npos);
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_LE(code_points(shown), text::kLongestWindowTitle);
  EXPECT_TRUE(shown.ends_with("\u2026"));
  EXPECT_TRUE(text::is_valid_utf8(shown));
}

}  // namespace
}  // namespace shell
