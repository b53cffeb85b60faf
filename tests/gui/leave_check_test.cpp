// The leave check before a tab window closes, in the real engine: pages that do not object,
// pages that do, and pages that never answer. Dialogs are answered through the framework's
// dialog-presenter seam.
#include <gtest/gtest.h>

#include "bus_standins.h"
#include "fw/runtime.h"
#include "navigation_support.h"
#include "navigation/navigation.h"
#include "state/shell.h"
#include "tabs/closing.h"
#include "tabs/leave_check.h"
#include "tabs/tabs.h"
#include "tray/tray_icon.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::wait_for_page;

// Objects to being left, but only after keeping the page busy for longer than the check waits.
constexpr std::string_view kBusyPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Busy</title></head><body>
<script>
window.addEventListener('beforeunload', (event) => {
  const until = Date.now() + 4000;
  while (Date.now() < until) {}
  event.preventDefault();
});
</script>
</body></html>)html";

class LeaveCheck : public testing::NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    service().on_get("/busy", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(kBusyPage), "text/html");
    });
  }
  // The first tab, showing `path` of the service.
  fw::AppHandle start_on(const std::string& path) {
    start();
    auto app = handle();
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
    if (path != "/dashboard") app.webview("tab-1")->navigate(service().url(path));
    EXPECT_TRUE(wait_for_page(app, "tab-1", path));
    return app;
  }
  // The sentinel after which "nothing came of it" is checked: the close requests handed to the
  // loop so far are handled, and the tab's page has answered a script sent after any leave
  // check they started in it. A page answers scripts in order, so a check's answer came first,
  // and the shell acted on it in its callback.
  bool page_caught_up(const std::string& label) {
    auto view = handle().webview(label);
    return testing::run_ui_work_handed_over() && view && testing::evaluate(view, "true") == "true" &&
           testing::run_ui_work_handed_over();
  }
  bool check_running(const std::string& label) {
    auto tabs = lock_tabs_state(get_shell_state(handle()));
    const TabRecord* record = find_tab(*tabs, label);
    return record && record->leave_check_running;
  }
};

TEST_F(LeaveCheck, APageThatDoesNotObjectClosesWithoutAskingAndTheProgramStays) {
  // A tray host shows the icon, so the program has a tray to stay in.
  bus_test::PrivateBus bus;
  ASSERT_TRUE(bus.use());
  bus_test::TrayHost host;
  ASSERT_TRUE(host.start("org.kde.StatusNotifierWatcher"));
  auto app = start_on("/dashboard");
  ASSERT_TRUE(pump_until([&] { return tray_host_present(app); }));
  app.window("tab-1")->close();
  EXPECT_TRUE(pump_until([&] { return !app.window("tab-1"); }));
  EXPECT_TRUE(dialogs_.requests().empty());
  EXPECT_TRUE(lock_tabs_state(get_shell_state(app))->tab_records.empty());
  // The last window went: the program keeps running in the tray.
  ASSERT_FALSE(exit_requests().empty());
  EXPECT_FALSE(exit_requests().back().code);
  EXPECT_TRUE(exit_requests().back().prevented);
}

TEST_F(LeaveCheck, APageThatObjectsAsksStayKeepsItAndLeaveClosesIt) {
  auto app = start_on("/beforeunload");
  auto window = app.window("tab-1");
  window->close();
  ASSERT_TRUE(pump_until([&] { return dialogs_.open_count() == 1; }));
  const fw::DialogRequest& asked = dialogs_.requests().front();
  EXPECT_EQ(asked.title, "Leave this page?");
  EXPECT_EQ(asked.message,
            "This page is still doing something \u2014 a live stage connection, or changes that are not saved yet. "
            "Leaving disconnects or discards it; a live show keeps running for everyone else.");
  EXPECT_EQ(asked.message.size(), 179u);
  EXPECT_EQ(asked.kind, fw::DialogRequest::Kind::Warning);
  EXPECT_EQ(asked.ok_label, "Leave");
  EXPECT_EQ(asked.cancel_label, "Stay");
  EXPECT_EQ(asked.parent, window);

  // Pressing the close button again while the dialog is open does nothing.
  window->close();
  ASSERT_TRUE(page_caught_up("tab-1"));
  EXPECT_EQ(dialogs_.requests().size(), 1u);

  dialogs_.answer(false);  // Stay
  ASSERT_TRUE(page_caught_up("tab-1"));
  EXPECT_TRUE(app.window("tab-1"));
  EXPECT_FALSE(check_running("tab-1"));
  EXPECT_TRUE(app.webview("tab-1")->url().ends_with("/beforeunload"));

  // The next press asks again; Leave closes the tab.
  window->close();
  ASSERT_TRUE(pump_until([&] { return dialogs_.open_count() == 1; }));
  EXPECT_EQ(dialogs_.requests().size(), 2u);
  dialogs_.answer(true);
  EXPECT_TRUE(pump_until([&] { return !app.window("tab-1"); }));
  EXPECT_TRUE(lock_tabs_state(get_shell_state(app))->tab_records.empty());
}

// The check's time-out runs on the runtime's clock, which stands still until the test moves it.
TEST_F(LeaveCheck, APageThatDoesNotAnswerClosesWhenTheTimeRunsOut) {
  fw::rt::testing::use_adjustable_clock();
  auto app = start_on("/busy");
  // The engine holds the view until it has handed the probe its answer (the page's late
  // "true", or word that the page is gone), and nothing else holds it once its window is
  // gone: the view's end is the sentinel after which the answer has been handled.
  auto freed = std::make_shared<bool>(false);
  g_object_set_data_full(G_OBJECT(app.webview("tab-1")->native()), "leave-check-test-freed",
                         new std::shared_ptr<bool>(freed), [](gpointer data) {
                           auto* flag = static_cast<std::shared_ptr<bool>*>(data);
                           **flag = true;
                           delete flag;
                         });
  const auto timed_out_at = fw::rt::now() + LEAVE_PROBE_TIMEOUT;
  app.window("tab-1")->close();
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(timed_out_at); })) << "no time-out set";
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(LEAVE_PROBE_TIMEOUT - 1ms));
  ASSERT_TRUE(testing::run_ui_work_handed_over());
  EXPECT_TRUE(app.window("tab-1")) << "closed before the time ran out";
  fw::rt::testing::advance_clock(1ms);
  ASSERT_TRUE(pump_until([&] { return !app.window("tab-1"); }));
  // The page's late "true" changes nothing.
  ASSERT_TRUE(pump_until([&] { return *freed; })) << "the view is still held";
  ASSERT_TRUE(testing::run_ui_work_handed_over());
  EXPECT_TRUE(dialogs_.requests().empty());
}

TEST_F(LeaveCheck, StayCancelsARunningQuitAndTheTabsClosedSoFarStayClosed) {
  auto app = start_on("/dashboard");
  ASSERT_TRUE(create_tab(app, service().url("/beforeunload")));
  ASSERT_TRUE(create_tab(app, service().url("/titled")));
  ASSERT_TRUE(wait_for_page(app, "tab-2", "/beforeunload"));
  ASSERT_TRUE(wait_for_page(app, "tab-3", "/titled"));

  begin_close_all_tabs(app);
  ASSERT_TRUE(pump_until([&] { return dialogs_.open_count() == 1; }));
  EXPECT_FALSE(app.window("tab-1"));
  EXPECT_EQ(dialogs_.requests().front().parent, app.window("tab-2"));
  dialogs_.answer(false);
  ASSERT_TRUE(page_caught_up("tab-2"));
  ASSERT_TRUE(page_caught_up("tab-3"));
  EXPECT_EQ(dialogs_.requests().size(), 1u);
  EXPECT_TRUE(app.window("tab-2"));
  EXPECT_TRUE(app.window("tab-3"));
  EXPECT_FALSE(get_shell_state(app).quit_state.lock()->closing_all);
  for (const auto& request : exit_requests()) EXPECT_FALSE(request.code);
}

TEST_F(LeaveCheck, AQuitWaitsForTheDialogThatTheCloseButtonOpened) {
  auto app = start_on("/beforeunload");
  ASSERT_TRUE(create_tab(app, service().url("/titled")));
  ASSERT_TRUE(wait_for_page(app, "tab-2", "/titled"));
  app.window("tab-1")->close();
  ASSERT_TRUE(pump_until([&] { return dialogs_.open_count() == 1; }));

  begin_close_all_tabs(app);
  ASSERT_TRUE(page_caught_up("tab-1"));
  ASSERT_TRUE(page_caught_up("tab-2"));
  EXPECT_EQ(dialogs_.requests().size(), 1u);  // no second check for the same tab
  EXPECT_TRUE(app.window("tab-2"));

  dialogs_.answer(true);  // Leave: the tab closes, then the quit goes on
  ASSERT_TRUE(pump_until([&] {
    return std::ranges::any_of(exit_requests(), [](const auto& request) { return request.code == 0; });
  }));
  EXPECT_FALSE(app.window("tab-1"));
  EXPECT_FALSE(app.window("tab-2"));
}

// Objects to being left until its own script sends the user elsewhere, as a page does when a
// live session ends: that script clears the objection first.
constexpr std::string_view kSessionPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Live session</title></head><body>
<script>
let leaving = false;
window.addEventListener('beforeunload', (event) => { if (!leaving) event.preventDefault(); });
function sessionEnded(to) { leaving = true; location.replace(to); }
</script>
</body></html>)html";

// The native dialog the shell has open with this title, if any.
GtkWindow* open_native_dialog(const char* title) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* shown = gtk_window_get_title(window);
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && shown &&
        std::string_view(shown) == title) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// A quit reaches a page-opened tab whose page objects: the native dialog opens over it. Before
// anyone answers, the tab's window is closed without a check (the road a page-opened tab takes
// when it is left with no page of its own), and GTK destroys the dialog with its window,
// unanswered. The quit goes on to its end instead of staying marked as running with nothing
// under way.
TEST_F(LeaveCheck, AQuitGoesOnWhenTheTabGoesAwayUnderItsNativeDialog) {
  fw::set_dialog_presenter({});  // the real GtkMessageDialog
  service().on_get("/session", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kSessionPage), "text/html");
  });
  service().on_get("/lobby", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Lobby</title><a id=join href='/session' target=_blank "
                         "style='display:block;width:200px;height:60px'>Join</a>",
                         "text/html");
  });
  auto app = start_on("/lobby");
  ASSERT_TRUE(testing::click_element(app.webview("tab-1"), "#join"));
  ASSERT_TRUE(wait_for_page(app, "tab-2", "/session"));

  begin_close_all_tabs(app);
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = open_native_dialog("Leave this page?")) != nullptr; }));
  EXPECT_FALSE(app.window("tab-1"));
  EXPECT_EQ(gtk_window_get_transient_for(dialog), app.window("tab-2")->native());

  close_window_later(app, "tab-2");
  ASSERT_TRUE(pump_until([&] { return !app.window("tab-2"); }));
  EXPECT_FALSE(open_native_dialog("Leave this page?"));
  EXPECT_TRUE(pump_until([&] {
    return std::ranges::any_of(exit_requests(), [](const auto& request) { return request.code == 0; });
  })) << "the quit stalled";
}

TEST(LeaveProbeAnswer, OnlyTrueWithWhiteSpaceAroundItCountsAsPrevented) {
  for (const auto& [answer, prevented] : {std::pair{"true", true},
                                          std::pair{" true\n", true},
                                          std::pair{"\u00a0true\u2003", true},
                                          std::pair{"True", false},
                                          std::pair{"false", false},
                                          std::pair{"null", false},
                                          std::pair{"\"true\"", false},
                                          std::pair{"truer", false},
                                          std::pair{"", false}}) {
    EXPECT_EQ(leave_was_prevented(answer), prevented) << '"' << answer << '"';
  }
}

}  // namespace
}  // namespace shell
