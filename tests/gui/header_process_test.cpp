// The header webviews of all tabs in one web process: opened with Ctrl+T as a user does, after
// the first tab has closed, and after that process was killed.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fw/runtime.h"
#include "menus_fixture.h"
#include "engine_processes.h"
#include "navigation_support.h"
#include "shell_harness.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

struct EngineProcesses {
  std::set<pid_t> web;
  int network = 0;
};

// The engine's processes among this test's children.
EngineProcesses engine_processes() {
  return {testing::web_processes(), static_cast<int>(testing::live_children_named("WebKitNetworkPr").size())};
}

class HeaderProcess : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Typed keys reach this test's windows only.
    ASSERT_TRUE(menus_test::start_private_display());
  }

  // The header shows its page, ready for its state.
  static bool header_ready(const fw::AppHandle& app, int tab) {
    auto header = app.webview("header-" + std::to_string(tab));
    return header && testing::evaluate(header, "document.documentElement.getAttribute('data-ui')") == "\"ready\"";
  }

  // Waits for the tab's page and its header's, counting every end of the header's process the
  // engine reports from the moment the header exists.
  bool wait_for_tab(const fw::AppHandle& app, int tab) {
    auto header = app.webview("header-" + std::to_string(tab));
    if (!header || !header->native()) return false;
    g_signal_connect(header->native(), "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, int, gpointer ended) {
                       ++*static_cast<int*>(ended);
                     }),
                     &header_process_ends_);
    return testing::wait_for_page(app, "tab-" + std::to_string(tab), "/dashboard") &&
           pump_until([&] { return header_ready(app, tab); });
  }

  // Ctrl+T typed into the tab that has the focus, and the tab it opens shown with its header.
  bool open_tab_with_keyboard(const fw::AppHandle& app, const std::string& from, int expected) {
    auto window = app.window(from);
    return window && menus_test::type_keys(*window, "ctrl+t") &&
           pump_until([&] { return app.webview("header-" + std::to_string(expected)) != nullptr; }) &&
           wait_for_tab(app, expected);
  }

  // With `tabs` tabs: one web process for each content, one for all headers, one network process.
  static bool processes_settle_at(int tabs) {
    return pump_until(
        [&] {
          auto running = engine_processes();
          return static_cast<int>(running.web.size()) == tabs + 1 && running.network == 1;
        },
        15s);
  }

  static std::string back_state(const fw::AppHandle& app, int tab) {
    return testing::evaluate(app.webview("header-" + std::to_string(tab)),
                             "document.querySelector('[data-action=\"back\"]').disabled")
        .value_or("<none>");
  }

  // Opens three tabs and closes the first; the one web process left of those the first tab
  // had is the headers'.
  pid_t header_process_after_closing_the_first_tab(const fw::AppHandle& app) {
    [&] {
      ASSERT_TRUE(wait_for_tab(app, 1));
      ASSERT_TRUE(processes_settle_at(1));
      first_tab_processes_ = engine_processes().web;
      ASSERT_TRUE(open_tab_with_keyboard(app, "tab-1", 2));
      ASSERT_TRUE(processes_settle_at(2)) << "the second header has a process of its own";
      ASSERT_TRUE(open_tab_with_keyboard(app, "tab-2", 3));
      ASSERT_TRUE(processes_settle_at(3));
      app.window("tab-1")->close();
      ASSERT_TRUE(pump_until([&] { return !app.window("tab-1"); }));
      ASSERT_TRUE(processes_settle_at(2));
    }();
    std::set<pid_t> kept;
    std::ranges::set_intersection(first_tab_processes_, engine_processes().web, std::inserter(kept, kept.end()));
    return kept.size() == 1 ? *kept.begin() : 0;
  }

  int header_process_ends_ = 0;

 private:
  std::set<pid_t> first_tab_processes_;
};

TEST_F(HeaderProcess, HeadersOfAllTabsShareOneProcessThatOutlivesTheFirstTab) {
  start();
  auto app = handle();
  const pid_t headers = header_process_after_closing_the_first_tab(app);
  ASSERT_NE(headers, 0);

  ASSERT_TRUE(open_tab_with_keyboard(app, "tab-3", 4));
  ASSERT_TRUE(processes_settle_at(3)) << "the new header did not join the others";
  EXPECT_TRUE(engine_processes().web.contains(headers));

  // Each header still speaks for its own tab only: a click on tab-3's Back moves tab-3 alone.
  for (const char* tab : {"tab-2", "tab-3", "tab-4"}) {
    ASSERT_TRUE(testing::click_element(app.webview(tab), "#subpath")) << tab;
    ASSERT_TRUE(testing::wait_for_page(app, tab, "/titled")) << tab;
  }
  ASSERT_TRUE(pump_until([&] { return back_state(app, 3) == "false"; }));
  ASSERT_TRUE(testing::click_element(app.webview("header-3"), "[data-action=\"back\"]"));
  ASSERT_TRUE(testing::wait_for_page(app, "tab-3", "/dashboard"));
  // Every command the headers' process sent has been acted on once a round trip through it
  // has ended and the UI thread has run what it was handed; a step back the other tabs took
  // has reached their pages once a round trip through each has.
  ASSERT_TRUE(testing::settle(app.webview("header-3")));
  ASSERT_TRUE(testing::settle(app.webview("tab-2")));
  ASSERT_TRUE(testing::settle(app.webview("tab-4")));
  EXPECT_TRUE(app.webview("tab-2")->url().ends_with("/titled"));
  EXPECT_TRUE(app.webview("tab-4")->url().ends_with("/titled"));
  EXPECT_EQ(header_process_ends_, 0) << "the headers' process ended on its own";
}

TEST_F(HeaderProcess, AKilledHeaderProcessComesBackAsOneWithEveryHeaderAndItsState) {
  start();
  auto app = handle();
  const pid_t headers = header_process_after_closing_the_first_tab(app);
  ASSERT_NE(headers, 0);
  ASSERT_TRUE(testing::click_element(app.webview("tab-2"), "#subpath"));
  ASSERT_TRUE(testing::wait_for_page(app, "tab-2", "/titled"));
  ASSERT_TRUE(pump_until([&] { return back_state(app, 2) == "false"; }));

  ASSERT_EQ(header_process_ends_, 0);
  ASSERT_EQ(::kill(headers, SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !engine_processes().web.contains(headers); }));
  // Both headers load their page again, into one new process, and get their tab's state anew:
  // Back is enabled again where the tab can go back.
  ASSERT_TRUE(pump_until([&] { return header_ready(app, 2) && header_ready(app, 3); }));
  ASSERT_TRUE(processes_settle_at(2)) << "the headers came back in processes of their own";
  EXPECT_TRUE(pump_until([&] { return back_state(app, 2) == "false"; }));
  EXPECT_EQ(back_state(app, 3), "true");
  EXPECT_EQ(header_process_ends_, 2);

  // The header's commands still reach its tab, and a new tab's header joins the new process.
  ASSERT_TRUE(testing::click_element(app.webview("header-2"), "[data-action=\"back\"]"));
  EXPECT_TRUE(testing::wait_for_page(app, "tab-2", "/dashboard"));
  ASSERT_TRUE(open_tab_with_keyboard(app, "tab-3", 4));
  EXPECT_TRUE(processes_settle_at(3));
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

// The headers' process ends again and again before the headers are back: each time they are
// loaded again after a longer pause, never in a loop, while the tabs' pages stay usable; each
// header says so once, and once left alone they come back with their tab's state.
TEST_F(HeaderProcess, AHeaderThatKeepsEndingIsLoadedAgainAfterGrowingPausesAndTheTabStaysUsable) {
  ::testing::internal::CaptureStderr();
  fw::rt::testing::use_adjustable_clock();
  start();
  auto app = handle();
  pid_t headers = header_process_after_closing_the_first_tab(app);
  const std::set<pid_t> contents = [&] {
    auto web = engine_processes().web;
    web.erase(headers);
    return web;
  }();
  ASSERT_NE(headers, 0);
  ASSERT_EQ(contents.size(), 2u);
  ASSERT_TRUE(testing::click_element(app.webview("tab-2"), "#subpath"));
  ASSERT_TRUE(testing::wait_for_page(app, "tab-2", "/titled"));

  // The engine reports a load committed once the new process is up and serves the header; a
  // process ended before it has even told its launcher its id would take the engine down.
  int commits = 0;
  g_signal_connect(app.webview("header-2")->native(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++*static_cast<int*>(count);
                   }),
                   &commits);

  // Ends the headers' process and waits for the next one. A pause runs on the runtime's clock,
  // which stands still until the test moves it: once the pause is set, the clock is moved to just
  // before its end, where nothing is loaded yet, then to its end.
  auto end_and_wait_for_the_next = [&](std::chrono::seconds pause) {
    const int committed_before = commits;
    const auto ended_at = fw::rt::now();
    ASSERT_EQ(::kill(headers, SIGKILL), 0);
    if (pause > 0s) {
      ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(ended_at + pause); }))
          << "no pause of " << pause.count() << " s set";
      ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(pause - 1ms));
      ASSERT_TRUE(testing::run_ui_work_handed_over());
      ASSERT_TRUE(fw::rt::testing::sleep_set_until(ended_at + pause)) << "loaded again before the pause ended";
      fw::rt::testing::advance_clock(1ms);
    }
    pid_t next = 0;
    ASSERT_TRUE(pump_until(
        [&] {
          for (pid_t pid : engine_processes().web) {
            if (pid != headers && !contents.contains(pid)) next = pid;
          }
          return next != 0;
        },
        shell::testing::kEventBound))
        << "no new process after ending it (pause " << pause.count() << " s)";
    headers = next;
    ASSERT_TRUE(pump_until([&] { return commits > committed_before; })) << "the new process serves no header";
  };

  // The first end: straight back.
  ASSERT_NO_FATAL_FAILURE(end_and_wait_for_the_next(0s));
  // Ended again at once, before or just after the headers were back: pauses of 1, 2, 4 s.
  for (auto pause : {1s, 2s, 4s}) {
    ASSERT_NO_FATAL_FAILURE(end_and_wait_for_the_next(pause));
    if (pause == 2s) {
      // Meanwhile the tab's page answers and follows a link.
      ASSERT_TRUE(testing::click_element(app.webview("tab-3"), "#subpath"));
      EXPECT_TRUE(testing::wait_for_page(app, "tab-3", "/titled"));
    }
  }

  // Left alone, both headers come back and show their tab's state again: the state is pushed
  // by the headers' synchronisation, which runs as the clock moves on.
  EXPECT_TRUE(pump_until([&] { return header_ready(app, 2) && header_ready(app, 3); }));
  EXPECT_TRUE(pump_until([&] {
    fw::rt::testing::advance_clock(400ms);
    return back_state(app, 2) == "false" && back_state(app, 3) == "false";
  }));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  for (const char* tab : {"tab-2", "tab-3"}) {
    const std::string line = std::string("shell: the header of ") + tab + " keeps ending";
    const auto first = errors.find(line);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(line, first + 1), std::string::npos) << "said more than once: " << errors;
  }
}

}  // namespace
}  // namespace shell
