// Links, new windows and popups of content webviews, in the real engine against the stand-in
// service, with a system browser of the test's own.
#include <gtest/gtest.h>

#include "navigation_support.h"
#include "state/shell.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_for;
using testing::pump_until;
using testing::wait_for_page;

class NavigationLinks : public testing::NavigationTest {
 protected:
  fw::AppHandle start_on(const std::string& path) {
    start();
    auto app = handle();
    EXPECT_TRUE(pump_until([&] { return app.window("tab-1") && app.window("tab-1")->is_visible(); }));
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
    if (path != "/dashboard") app.webview("tab-1")->navigate(service().url(path));
    EXPECT_TRUE(wait_for_page(app, "tab-1", path)) << app.webview("tab-1")->url();
    return app;
  }
  std::string tab_url(const std::string& label) {
    auto tabs = lock_tabs_state(get_shell_state(handle()));
    const TabRecord* record = find_tab(*tabs, label);
    return record ? record->url : "";
  }
};

TEST_F(NavigationLinks, PlainClickOnForeignLinkGoesToTheSystemBrowserAndTheTabStays) {
  auto app = start_on("/dashboard");
  auto tab = app.webview("tab-1");
  ASSERT_TRUE(click_element(tab, "#foreign"));
  EXPECT_TRUE(browser_.wait_for("https://elsewhere.example/gallery"));
  pump_for(300ms);
  EXPECT_TRUE(tab->url().ends_with("/dashboard")) << tab->url();
  EXPECT_EQ(app.windows().size(), 1u);
}

TEST_F(NavigationLinks, WindowOpenWithASizeOpensAPopupThatTalksToItsOpenerAndClosesItself) {
  auto app = start_on("/popup-opener");
  auto opener = app.webview("tab-1");
  bool popup_seen = false;
  int popup_width = 0, popup_height = 0;
  ASSERT_TRUE(click_element(opener, "#open"));
  EXPECT_TRUE(pump_until([&] {
    if (auto popup = app.window("popup-2")) {
      popup_seen = true;
      // The size the page asked for is the content area's, below the menu bar.
      popup_width = static_cast<int>(popup->inner_size().width / popup->scale_factor());
      popup_height = static_cast<int>(popup->inner_size().height / popup->scale_factor());
    }
    return opener->title() == "Child said: hello from the child";
  }));
  EXPECT_TRUE(popup_seen);
  EXPECT_EQ(popup_width, 420);
  EXPECT_EQ(popup_height, 300);
  // The child closes itself after a moment.
  EXPECT_TRUE(pump_until([&] { return !app.window("popup-2"); }));
  EXPECT_EQ(app.windows().size(), 1u);
  // Tabs and popups count from one counter.
  auto tab = create_tab(app, service().url("/titled"));
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->window->label(), "tab-3");
}

}  // namespace
}  // namespace shell
