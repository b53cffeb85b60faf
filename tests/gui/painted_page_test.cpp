// What the X server shows: a tab's page and a page-opened popup are read back from the screen
// after their load, and must show the page's colour block, not an empty area. A page that has
// loaded but is not painted passes every test that asks the engine, yet the user sees nothing.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "menus_fixture.h"
#include "navigation_support.h"
#include "state/shell.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

// A colour no engine default, theme or shell page uses.
constexpr guint8 kRed = 0x1e, kGreen = 0x9b, kBlue = 0x5a;

// The whole viewport is one block of the colour; the popup opener adds a link that opens it.
constexpr const char* kBlockPage =
    "<!doctype html><title>Colour block</title>"
    "<body style=\"margin:0\"><div style=\"position:fixed;inset:0;background:#1e9b5a\"></div></body>";
constexpr const char* kOpenerPage =
    "<!doctype html><title>Opener</title><body>"
    "<a id=\"open\" href=\"/colour-block\" target=\"_blank\" "
    "style=\"display:block;width:100%;height:300px\">open</a></body>";

// Tells in its title whether it got a WebGL context: pages keep WebGL when the engine paints
// without compositing.
constexpr const char* kWebGlPage =
    "<!doctype html><title>pending</title><canvas id=\"c\"></canvas><script>"
    "document.title = document.getElementById('c').getContext('webgl') ? 'webgl' : 'no webgl';</script>";

struct Share {
  double block = 0;  // the part of the area showing the block's colour
  int width = 0, height = 0;
};

// Reads the webview's area of its toplevel window back from the X server, as a screenshot
// would, and measures how much of it shows the block's colour.
Share painted_share(const std::shared_ptr<fw::Webview>& view) {
  GtkWidget* widget = GTK_WIDGET(view->native());
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window || !gtk_widget_get_mapped(widget)) return {};
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) return {};
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  // Only the part on the screen can be read back: a tab may be wider than the test's screen.
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &screen);
  width = std::min(width, screen.x + screen.width - (origin_x + x));
  height = std::min(height, screen.y + screen.height - (origin_y + y));
  if (width < 50 || height < 50) return {};
  // Everything that is already queued reaches the server before it is read.
  gdk_display_sync(gdk_window_get_display(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, width, height);
  if (!shot) return {};
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guint8* pixels = gdk_pixbuf_get_pixels(shot);
  long matching = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const guint8* p = pixels + row * stride + column * channels;
      matching += std::abs(p[0] - kRed) <= 2 && std::abs(p[1] - kGreen) <= 2 && std::abs(p[2] - kBlue) <= 2;
    }
  }
  g_object_unref(shot);
  return {static_cast<double>(matching) / (static_cast<double>(width) * height), width, height};
}

class PaintedPage : public testing::NavigationTest {
 protected:
  void SetUp() override {
    // A server of the test's own: no other test's window can cover the one read back.
    ASSERT_TRUE(menus_test::start_private_display());
    NavigationTest::SetUp();
    service().on_get("/colour-block", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kBlockPage, "text/html");
    });
    service().on_get("/colour-opener", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kOpenerPage, "text/html");
    });
    testing::serve_page(service(), "/webgl", kWebGlPage);
  }

  // Waits, after the page's load, until the view shows the block. A page painted without the
  // engine's compositing shows in well under a second even on a loaded machine; one that waits
  // for compositing on a software GL stayed empty for 4 to 11 s under load, which a user sees as
  // a blank window, so 5 s after the load counts as blank. The time taken is printed.
  void expect_painted(const std::shared_ptr<fw::Webview>& view, const std::string& what) {
    const auto loaded = std::chrono::steady_clock::now();
    Share last;
    bool painted = pump_until(
        [&] {
          last = painted_share(view);
          return last.block > 0.95;
        },
        5s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loaded);
    std::printf("%s: painted %.0f%% of %dx%d, %lld ms after its load\n", what.c_str(), last.block * 100, last.width,
                last.height, static_cast<long long>(took.count()));
    EXPECT_TRUE(painted) << what << " shows its block on " << last.block * 100 << "% of its area after its load";
  }
};

TEST_F(PaintedPage, ATabsPageAndAPopupShowTheirContentOnTheScreen) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  app.webview("tab-1")->navigate(service().url("/colour-block"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/colour-block"));
  expect_painted(app.webview("tab-1"), "the tab's page");

  // A popup the page opens on a real click gets a window and a webview of its own.
  app.webview("tab-1")->navigate(service().url("/colour-opener"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/colour-opener"));
  const auto before = app.windows().size();
  ASSERT_TRUE(testing::click_element(app.webview("tab-1"), "#open"));
  std::shared_ptr<fw::Webview> popup;
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& view : app.webviews()) {
          if (view->label() != "tab-1" && view->url().ends_with("/colour-block")) popup = view;
        }
        return popup != nullptr;
      },
      15s))
      << "windows before the click: " << before << ", after: " << app.windows().size();
  ASSERT_TRUE(wait_for_page(app, popup->label(), "/colour-block"));
  expect_painted(popup, "the popup's page");

  app.webview("tab-1")->navigate(service().url("/webgl"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/webgl"));
  // The engine may report the page's title after its load, and empty before it.
  EXPECT_TRUE(pump_until([&] {
    const std::string title = app.webview("tab-1")->title();
    return title == "webgl" || title == "no webgl";
  }));
  EXPECT_EQ(app.webview("tab-1")->title(), "webgl");
}

}  // namespace
}  // namespace shell
