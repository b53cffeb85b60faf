// Tab windows against the stand-in service in the real engine.
#include <gtest/gtest.h>

#include <array>

#include "fw/window.h"
#include "shell_harness.h"
#include "state/shell.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

class Tabs : public testing::ShellTest {};

TEST_F(Tabs, FirstTabShowsTheHomePageBelowItsHeader) {
  start();
  auto app = handle();
  ASSERT_TRUE(pump_until([&] { return app.webview("tab-1") && app.webview("tab-1")->url().ends_with("/dashboard"); }));
  auto window = app.window("tab-1");
  ASSERT_TRUE(window);
  auto header = app.webview("header-1");
  ASSERT_TRUE(header);
  ASSERT_TRUE(pump_until([&] { return window->is_visible(); }));
  auto content = app.webview("tab-1");
  // Positions in the window: the header band on top, the content below it, both as wide as the window.
  auto placed = [&](const std::shared_ptr<fw::Webview>& view) {
    GtkWidget* widget = GTK_WIDGET(view->native());
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(widget, GTK_WIDGET(window->native()), 0, 0, &x, &y);
    return std::array<int, 4>{x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  };
  ASSERT_TRUE(pump_until([&] { return placed(content)[3] > 100; }));
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(window->native()));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(window->native()));
  EXPECT_EQ(placed(header), (std::array<int, 4>{0, 0, width, 38}));
  EXPECT_EQ(placed(content), (std::array<int, 4>{0, 38, width, height - 38}));
  EXPECT_EQ(header->url(), "brannowick-shell://localhost/header.html");
  auto tabs = lock_tabs_state(get_shell_state(app));
  ASSERT_EQ(tabs->tab_records.size(), 1u);
  EXPECT_EQ(tabs->tab_records[0].header_label, "header-1");
  EXPECT_EQ(tabs->active_label, "tab-1");
}

}  // namespace
}  // namespace shell
