// A tab whose web process is killed: the real process, found among this test's children in
// /proc and ended with SIGKILL, as a crash ends it. The tab shows the shell's crash page with a
// Reload button; a real click on it brings the page back; a page that goes down again right
// after it loaded is shown the crash page again and not loaded by itself.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine_processes.h"
#include "fw/runtime.h"
#include "navigation_support.h"
#include "plan/header_sync.h"
#include "tabs/crash_page.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

using testing::web_processes;

class CrashedPage : public testing::NavigationTest {
 protected:
  // The period of the loop that keeps the headers in step and replaces a tab's page that seems
  // stuck: the shell's one timer that could load a page by itself.
  static constexpr auto kHeaderLoopPeriod = std::chrono::milliseconds(400);

  std::size_t loads_of(const std::string& path) {
    const auto requests = service().requests();
    return static_cast<std::size_t>(std::ranges::count(requests, path, &standin::LoggedRequest::path));
  }

  // Kills every web process that was not there before the tab opened: the tab's own.
  std::size_t crash(const std::set<pid_t>& others) {
    std::size_t killed = 0;
    for (pid_t pid : web_processes()) {
      if (!others.contains(pid) && ::kill(pid, SIGKILL) == 0) ++killed;
    }
    return killed;
  }
};

TEST_F(CrashedPage, AKilledPageOffersReloadReloadsOnTheClickAndNeverByItself) {
  service().on_get("/fragile", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Fragile</title><p>fragile</p>", "text/html");
  });
  // The runtime's clock stands still until the test moves it past the shell's own timers.
  fw::rt::testing::use_adjustable_clock();
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  // The first tab's page and every header keep their processes; what comes after is the new tab's.
  ASSERT_TRUE(pump_until([] { return web_processes().size() >= 2; }));
  const std::set<pid_t> others = web_processes();
  const std::string fragile = service().url("/fragile");
  auto tab = create_tab(app, fragile);
  ASSERT_TRUE(tab) << tab.error();
  const std::string label = tab->content->label();
  ASSERT_TRUE(wait_for_page(app, label, "/fragile"));
  const std::string crash_page = crash_page_address(fragile);

  ASSERT_EQ(crash(others), 1u) << "the tab has one web process of its own";
  ASSERT_TRUE(wait_for_page(app, label, crash_page)) << app.webview(label)->url();
  auto view = app.webview(label);
  EXPECT_EQ(evaluate(view, "document.querySelector('h1').textContent"), "\"This page stopped working\"");
  EXPECT_EQ(evaluate(view, "document.getElementById('retry').textContent"), "\"Reload\"");
  EXPECT_EQ(view->title(), "Brannowick");
  EXPECT_EQ(loads_of("/fragile"), 1u);

  ASSERT_TRUE(click_element(view, "#retry"));
  ASSERT_TRUE(wait_for_page(app, label, "/fragile")) << view->url();
  EXPECT_EQ(view->url(), fragile);
  EXPECT_EQ(view->title(), "Fragile");
  EXPECT_EQ(loads_of("/fragile"), 2u);

  // Down again as soon as it is back: the crash page again, and the page is not asked for
  // again until someone asks.
  ASSERT_GE(crash(others), 1u);
  ASSERT_TRUE(wait_for_page(app, label, crash_page)) << view->url();
  // The header loop runs once past the time after which it replaces a page that seems stuck,
  // and what it handed to the UI thread has run. Loading an address changes the view's address
  // at once.
  const auto later = fw::rt::now() + plan::OFFLINE_FALLBACK_DELAY + kHeaderLoopPeriod;
  fw::rt::testing::advance_clock(later - fw::rt::now());
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(later + kHeaderLoopPeriod); }))
      << "the header loop did not run";
  ASSERT_TRUE(testing::run_ui_work_handed_over());
  EXPECT_EQ(view->url(), crash_page);
  EXPECT_EQ(loads_of("/fragile"), 2u);
  EXPECT_EQ(app.windows().size(), 2u);

  // The header's Reload asks, too.
  std::string header;
  {
    auto tabs = lock_tabs_state(get_shell_state(app));
    header = find_tab(*tabs, label)->header_label;
  }
  ASSERT_TRUE(click_element(app.webview(header), "[data-action=\"reload\"]"));
  ASSERT_TRUE(wait_for_page(app, label, "/fragile")) << view->url();
  EXPECT_EQ(loads_of("/fragile"), 3u);
}

}  // namespace
}  // namespace shell
