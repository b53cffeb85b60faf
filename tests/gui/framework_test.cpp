// The framework core on a real GTK main loop: posting, run events, registries, bounded queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/config.h"
#include "fw/app.h"
#include "fw/runtime.h"
#include "fw/window.h"
#include "app/app.h"
#include "platform/platform.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "bus_standins.h"
#include "event_bound.h"
#include "shell_harness.h"

namespace {

using namespace std::chrono_literals;

// Unwraps the builder's result for the tests below. A failed build leaves no app to return, so its
// error is recorded as a test failure and the process aborts.
fw::App build(fw::Builder& builder) {
  auto app = builder.build();
  if (!app) {
    ADD_FAILURE() << app.error();
    std::abort();
  }
  return std::move(*app);
}

// The exit code ties the steps together: only the closure queued by the worker calls exit(7), so a
// loop that returns 7 has run that closure.
TEST(Framework, PostRunsAtOnceOnTheUiThreadAndQueuesFromOthers) {
  fw::Builder builder;
  std::thread::id ui;
  bool ran_inline = false;
  std::atomic<bool> ran_on_ui{false};
  std::thread worker;
  builder.setup([&](const fw::AppHandle& app) -> std::expected<void, std::string> {
    // Written before the worker thread is created, so the queued closure can compare against it
    // without a lock.
    ui = std::this_thread::get_id();
    bool posted = app.run_on_main_thread([&] { ran_inline = true; });
    EXPECT_TRUE(posted);
    EXPECT_TRUE(ran_inline) << "a post on the UI thread runs before it returns";
    worker = std::thread([app, &ui, &ran_on_ui] {
      app.run_on_main_thread([app, &ui, &ran_on_ui] {
        ran_on_ui = std::this_thread::get_id() == ui;
        app.exit(7);
      });
    });
    return {};
  });
  fw::App app = build(builder);
  EXPECT_EQ(app.run_until_exit({}), 7);
  worker.join();
  EXPECT_TRUE(ran_on_ui);
  // With the loop over, a post must return false and drop its closure, both on the thread that ran
  // the loop and on another one.
  EXPECT_FALSE(app.handle().run_on_main_thread([] { ADD_FAILURE() << "ran after the loop ended"; }));
  std::thread late([h = app.handle()] { EXPECT_FALSE(h.run_on_main_thread([] {})); });
  late.join();
}

// Two exit requests reach the handler, and it tries to prevent both. The one without a code is
// held, and the one carrying 3 goes on to the final Exit event.
TEST(Framework, ExitRequestWithoutCodeCanBePreventedOneWithCodeCannot) {
  fw::Builder builder;
  std::vector<std::string> seen;
  builder.setup([&](const fw::AppHandle& app) -> std::expected<void, std::string> {
    auto window = fw::create_window(app, {.label = "only", .visible = true});
    EXPECT_TRUE(window);
    // Destroying the last window asks to exit without a code; the handler keeps running.
    (*window)->destroy();
    EXPECT_TRUE(app.windows().empty());
    app.exit(3);
    return {};
  });
  fw::App app = build(builder);
  int code = app.run_until_exit([&](const fw::AppHandle&, fw::RunEvent& event) {
    if (event.kind == fw::RunEvent::Kind::Exit) {
      seen.push_back("exit");
      return;
    }
    // An empty exit_code is logged as "request" and a code of 3 as "request 3", so the list tells
    // the two requests apart and shows their order.
    seen.push_back(event.exit_code ? "request " + std::to_string(*event.exit_code) : "request");
    event.prevent_exit();  // effective only without a code
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"request", "request 3", "exit"}));
}

TEST(Framework, WindowsAndWebviewsAreListedInCreationOrder) {
  fw::Builder builder;
  builder.setup([&](const fw::AppHandle& app) -> std::expected<void, std::string> {
    // Creation order differs from sorted order here: sorting by text would give popup-3, tab-10,
    // tab-2, so a registry that sorts its labels fails the comparison below.
    for (const char* label : {"tab-2", "tab-10", "popup-3"}) {
      auto window = fw::create_window(app, {.label = label, .visible = false});
      EXPECT_TRUE(window);
      EXPECT_TRUE((*window)->add_webview({.label = std::string(label) + "-a"}));
      EXPECT_TRUE((*window)->add_webview({.label = std::string(label) + "-b"}));
    }
    EXPECT_FALSE(fw::create_window(app, {.label = "tab-10"})) << "labels are unique";
    // The label is taken by a webview of another window, tab-10, so uniqueness holds across the
    // whole app. The lists below also show that refused creations leave no entry.
    EXPECT_FALSE(app.window("tab-2")->add_webview({.label = "tab-10-a"})) << "webview labels are unique";
    std::vector<std::string> windows, webviews;
    for (const auto& w : app.windows()) windows.push_back(w->label());
    for (const auto& v : app.webviews()) webviews.push_back(v->label());
    EXPECT_EQ(windows, (std::vector<std::string>{"tab-2", "tab-10", "popup-3"}));
    EXPECT_EQ(webviews, (std::vector<std::string>{"tab-2-a", "tab-2-b", "tab-10-a", "tab-10-b", "popup-3-a",
                                                  "popup-3-b"}));
    EXPECT_EQ(app.webview("tab-10-b")->window_label(), "tab-10");
    app.exit(0);
    return {};
  });
  fw::App app = build(builder);
  EXPECT_EQ(app.run_until_exit({}), 0);
}

// Holds only while nothing in this process has called install, which the next test does. Two posts
// must give two lines, so each drop is reported and not just the first.
TEST(Platform, MainThreadWorkBeforeInstallIsDroppedWithALine) {
  bool ran = false;
  testing::internal::CaptureStderr();
  shell::platform::on_main_thread([&] { ran = true; });
  shell::platform::on_main_thread([&] { ran = true; });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ran);
  EXPECT_EQ(err,
            "shell: main-thread work before platform::install, dropped\n"
            "shell: main-thread work before platform::install, dropped\n");
}

TEST(Platform, SnapshotQueriesAnswerAtOnceOnTheUiThreadAndGiveUpElsewhere) {
  // The query's bound is measured on the runtime's clock, which this test moves.
  fw::rt::testing::use_adjustable_clock();
  fw::Builder builder;
  std::thread worker;
  // Starts engaged, so finding it empty at the end proves that the query returned nothing, not
  // that the worker never assigned it.
  std::optional<shell::platform::PageSnapshot> from_worker = shell::platform::PageSnapshot{};
  std::chrono::steady_clock::duration worker_wait{};
  builder.setup([&](const fw::AppHandle& app) -> std::expected<void, std::string> {
    shell::platform::install(app);
    shell::platform::install(fw::AppHandle{});  // a second install keeps the first handle
    EXPECT_TRUE(shell::platform::app_handle() && *shell::platform::app_handle());
    auto window = fw::create_window(app, {.label = "tab-1", .visible = false});
    auto view = (*window)->add_webview({.label = "tab-1"});
    shell::platform::set_loading("tab-1", true);

    // Real time is measured here because the adjustable clock moves only when told to and would
    // show no wait at all.
    auto started = std::chrono::steady_clock::now();
    auto snapshot = shell::platform::query_page_snapshot(*view);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_TRUE(snapshot);
    if (snapshot) {
      EXPECT_TRUE(snapshot->loading);
      EXPECT_FALSE(snapshot->canGoBack);
    }
    EXPECT_TRUE(shell::platform::query_zoom_factor(*view));

    // From another thread, while the UI thread is busy (it is running this very function), the
    // query waits for its bound and then gives up.
    const auto asked_at = fw::rt::testing::now();
    worker = std::thread([&, view = *view] {
      auto begun = fw::rt::testing::now();
      from_worker = shell::platform::query_page_snapshot(view);
      worker_wait = fw::rt::testing::now() - begun;
    });
    // The clock may move only once the worker sleeps until its deadline. Moved earlier, the worker
    // could read asked_at + 500ms as its start and wait until asked_at + 1000ms, which no one
    // reaches, and the join below would hang.
    EXPECT_TRUE(fw::rt::testing::wait_for_sleep_set_until(asked_at + 500ms, shell::testing::kEventBound));
    fw::rt::testing::advance_clock(500ms);
    // Joining inside setup keeps the UI thread busy until the query has given up, and keeps the
    // locals captured by reference alive.
    worker.join();
    app.exit(0);
    return {};
  });
  fw::App app = build(builder);
  EXPECT_EQ(app.run_until_exit({}), 0);
  EXPECT_FALSE(from_worker);
  // Exact, since the single 500ms step is the clock's only movement.
  EXPECT_EQ(worker_wait, 500ms);
  shell::platform::forget_webview_label("tab-1");
  EXPECT_FALSE(shell::platform::is_loading("tab-1"));
}

// The last window's close (an exit request without a code) keeps the shell in the tray, but
// only where a tray host shows the icon, and not while a quit closes everything.
TEST(Shell, ExitWithoutCodeIsHeldOnlyForAShownTrayIconAndNotDuringACloseAll) {
  bus_test::PrivateBus bus;
  ASSERT_TRUE(bus.use());
  fw::Builder builder;
  auto state = std::make_shared<shell::Shell>(shell::read_shell_config(std::vector<std::string>{"x"}));
  builder.manage(state);
  fw::App app = build(builder);
  // Passes an exit request straight to the shell's handler, without running the loop, and returns
  // true when the exit is let through.
  auto request = [&](std::optional<int> code) {
    fw::RunEvent event{fw::RunEvent::Kind::ExitRequested, code};
    shell::handle_run_event(app.handle(), event);
    return !event.prevented;
  };
  EXPECT_TRUE(request(std::nullopt)) << "no icon to come back to";
  bus_test::TrayHost host;
  ASSERT_TRUE(host.start("org.kde.StatusNotifierWatcher"));
  ASSERT_TRUE(shell::create_tray_icon(app.handle()));
  // The host's presence becomes known through events, so the loop is pumped before the same
  // request is expected to be held.
  ASSERT_TRUE(shell::testing::pump_until([&] { return shell::tray_host_present(app.handle()); }));
  EXPECT_FALSE(request(std::nullopt));
  EXPECT_TRUE(request(0));
  // The icon is still shown, so only this flag can change the answer to the request without a
  // code.
  state->quit_state.lock()->closing_all = true;
  EXPECT_TRUE(request(std::nullopt));
  EXPECT_TRUE(request(5));
}

}  // namespace
