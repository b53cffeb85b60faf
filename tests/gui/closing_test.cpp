// Closing tabs and quitting in the real engine: the order of a quit, its exit code and the
// address remembered for the next start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "navigation_support.h"
#include "state/shell.h"
#include "tabs/closing.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

class Closing : public testing::NavigationTest {
 protected:
  std::optional<std::string> last_url_file() {
    std::ifstream in(data_dir() / "last-url.json");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exited_with(int code) {
    return std::ranges::any_of(exit_requests(), [&](const auto& request) { return request.code == code; });
  }
  // Tabs 1 to 3 on three service pages; tab-2 is the one the user looked at last.
  fw::AppHandle start_with_three_tabs() {
    start();
    auto app = handle();
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
    EXPECT_TRUE(create_tab(app, service().url("/titled")));
    EXPECT_TRUE(create_tab(app, service().url("/dashboard?third")));
    EXPECT_TRUE(wait_for_page(app, "tab-2", "/titled"));
    EXPECT_TRUE(wait_for_page(app, "tab-3", "/dashboard?third"));
    // The user brings tab-2 to the front. The shell learns it from the window's own focus event,
    // which comes after those of the windows' creation: set by hand, a late focus event of
    // tab-3 could still take it back.
    show_tab(app, std::string("tab-2"));
    EXPECT_TRUE(pump_until([&] { return lock_tabs_state(get_shell_state(app))->active_label == "tab-2"; }));
    return app;
  }
};

TEST_F(Closing, AQuitClosesTabsOldestFirstSavesTheCurrentAddressOnceAndExitsWithZero) {
  auto app = start_with_three_tabs();
  std::vector<std::string> closed;
  for (const auto& window : app.windows()) {
    window->add_listener([&closed](fw::Window& w, fw::WindowEvent& event) {
      if (event.kind == fw::WindowEvent::Kind::Destroyed) closed.push_back(w.label());
    });
  }
  begin_close_all_tabs(app);
  begin_close_all_tabs(app);  // a second quit while one runs does nothing
  ASSERT_TRUE(pump_until([&] { return exited_with(0); }));
  EXPECT_EQ(closed, (std::vector<std::string>{"tab-1", "tab-2", "tab-3"}));
  // tab-3 was the current tab when it closed last; only the address at the quit's start counts.
  EXPECT_EQ(last_url_file(), R"({"url":")" + service().url("/titled") + R"("})");
  EXPECT_TRUE(dialogs_.requests().empty());
}

TEST_F(Closing, AQuitWithNoTabEndsAtOnceAndSavesNothing) {
  start({"--hidden"});
  auto app = handle();
  EXPECT_TRUE(app.windows().empty());
  begin_close_all_tabs(app);
  EXPECT_TRUE(pump_until([&] { return exited_with(0); }));
  EXPECT_FALSE(last_url_file());
}

TEST_F(Closing, OnlyClosingTheCurrentTabRemembersItsAddress) {
  auto app = start_with_three_tabs();
  app.window("tab-1")->close();
  ASSERT_TRUE(pump_until([&] { return !app.window("tab-1"); }));
  EXPECT_FALSE(last_url_file());

  app.window("tab-2")->close();
  ASSERT_TRUE(pump_until([&] { return !app.window("tab-2"); }));
  EXPECT_EQ(last_url_file(), R"({"url":")" + service().url("/titled") + R"("})");
  // With no active tab the newest one is current.
  EXPECT_FALSE(lock_tabs_state(get_shell_state(app))->active_label);
  app.window("tab-3")->close();
  ASSERT_TRUE(pump_until([&] { return !app.window("tab-3"); }));
  EXPECT_EQ(last_url_file(), R"({"url":")" + service().url("/dashboard?third") + R"("})");
  for (const auto& request : exit_requests()) EXPECT_FALSE(request.code);
}

TEST_F(Closing, ClosingWithoutACheckSkipsThePagesObjection) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  app.webview("tab-1")->navigate(service().url("/beforeunload"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/beforeunload"));
  close_window_on_main(app, "tab-1");
  EXPECT_FALSE(app.window("tab-1"));
  EXPECT_TRUE(lock_tabs_state(get_shell_state(app))->tab_records.empty());
  // The page goes with its window, so a question could only come from work the close handed
  // on; a page still there would first have answered the shell's probe, before a round trip
  // through it ends.
  if (auto left = app.webview("tab-1")) {
    ASSERT_TRUE(testing::settle(left));
  }
  ASSERT_TRUE(testing::run_ui_work_handed_over());
  EXPECT_TRUE(dialogs_.requests().empty());
}

}  // namespace
}  // namespace shell
