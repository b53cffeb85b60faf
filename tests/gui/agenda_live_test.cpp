// The live agenda in a running shell: the session from the service's own cookie or the
// override, the tray menu as a desktop reads it over the bus, refreshes and their failures,
// and reminders through the real notification server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "agenda/session.h"
#include "fw/runtime.h"
#include "fw/tray.h"
#include "platform/platform.h"
#include "shell_harness.h"
#include "standin_agenda.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The notification server's record of what it showed: every summary and body it got.
struct Shown {
  std::string summary;
  std::string body;
  bool operator==(const Shown&) const = default;
};

std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                    &out, nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::string text = out ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

// Closes what is on screen, so that it moves into the history, then reads the history.
std::vector<Shown> notification_history() {
  (void)run_tool({"dunstctl", "close-all"});
  auto text = run_tool({"dunstctl", "history"});
  std::vector<Shown> shown;
  if (!text) return shown;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.contains("data") || json["data"].empty()) return shown;
  for (const auto& entry : json["data"][0]) {
    shown.push_back({entry["summary"]["data"].get<std::string>(), entry["body"]["data"].get<std::string>()});
  }
  return shown;
}

class AgendaLive : public ShellTest {
 protected:
  void TearDown() override {
    unsetenv("BRANNOWICK_DESKTOP_SESSION");
    ShellTest::TearDown();
  }

  std::shared_ptr<fw::Tray> tray() { return fw::tray_by_id(handle(), kTrayIconId); }

  // The labels of the tray menu as a desktop reads them; disabled rows end in " (off)".
  std::vector<std::string> menu_labels() {
    std::vector<std::string> labels;
    auto rows = menus_test::read_exported_menu(tray()->menu_object_path());
    if (!rows) return labels;
    for (const auto& row : *rows) {
      if (!row.visible) continue;
      labels.push_back(row.separator ? "---" : row.label + (row.enabled ? "" : " (off)"));
    }
    return labels;
  }

  bool menu_has(const std::string& label) {
    auto labels = menu_labels();
    return std::ranges::find(labels, label) != labels.end();
  }

  bool menu_has_row_starting(const std::string& start) {
    auto labels = menu_labels();
    return std::ranges::any_of(labels, [&](const auto& label) { return label.starts_with(start); });
  }

  void click_row_starting(const std::string& start) {
    auto rows = menus_test::read_exported_menu(tray()->menu_object_path());
    ASSERT_TRUE(rows);
    auto row = std::ranges::find_if(*rows, [&](const auto& r) { return r.label.starts_with(start); });
    ASSERT_NE(row, rows->end()) << start;
    ASSERT_TRUE(menus_test::click_exported_row(tray()->menu_object_path(), row->id));
  }

  std::vector<standin::LoggedRequest> agenda_requests() {
    std::vector<standin::LoggedRequest> found;
    for (auto& request : service().requests()) {
      if (request.path == standin::kAgendaPath) found.push_back(std::move(request));
    }
    return found;
  }

  agenda::AgendaStatus status() { return get_shell_state(handle()).agenda_state.lock()->status; }
  bool refreshing() { return get_shell_state(handle()).agenda_state.lock()->refreshing; }

  bool wait_for_status(agenda::AgendaStatus wanted, milliseconds bound = seconds(30)) {
    return pump_until([&] { return status() == wanted && !refreshing(); }, bound);
  }
};

TEST_F(AgendaLive, SignInCookieOfATabBecomesTheBearerTokenAfterAHiddenStartFromMemory) {
  start({"--hidden"});
  // No webview yet: the session comes from memory, which is empty, so nothing is sent.
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::SignedOut));
  ASSERT_TRUE(pump_until([&] { return menu_has("Sign in\u2026"); }));
  EXPECT_EQ(menu_labels()[0], "Signed out of Brannowick (off)");
  EXPECT_TRUE(agenda_requests().empty()) << "no session, no request";

  // The desktop's click on "Sign in…" opens the service's sign-in page in a tab; the page sets
  // the cookie and its load asks for a refresh.
  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  click_row_starting("Sign in");
  ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty() && status() == agenda::AgendaStatus::Ok; }, seconds(30)));
  auto sent = agenda_requests().back();
  ASSERT_TRUE(sent.authorization.has_value());
  EXPECT_TRUE(*sent.authorization == "Bearer " + service().session_token()) << "the tab's session cookie is the token";
  auto input = nlohmann::json::parse(sent.params.find("input")->second);
  EXPECT_EQ(input["json"]["horizonDays"], 7);
  EXPECT_TRUE(input["json"]["dayStart"].get<std::string>().ends_with(":00"));
  EXPECT_TRUE(pump_until([&] { return menu_has_row_starting("Next: Open Studio"); }, seconds(10))) << ::testing::PrintToString(menu_labels());
}

TEST_F(AgendaLive, OverrideIsSentEvenWhileTheCookieHoldsAnotherValue) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "override-token", 1);
  start();
  ASSERT_TRUE(pump_until([&] {
    auto tab = handle().webview("tab-1");
    return tab && tab->url().ends_with("/dashboard");
  }));
  handle().webview("tab-1")->navigate(service().url("/login"));
  ASSERT_TRUE(pump_until([&] { return handle().webview("tab-1")->url().ends_with("/dashboard"); }));
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  service().clear_log();
  click_row_starting("Refresh");
  ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty(); }, seconds(10)));
  EXPECT_TRUE(agenda_requests().front().authorization == std::optional<std::string>("Bearer override-token"));
}

TEST_F(AgendaLive, OverrideIsAnsweredWithoutTheUiThread) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "override-token", 1);
  start({"--hidden"});
  // The test thread is the UI thread and does not turn while it waits here.
  auto answer = asio::co_spawn(fw::rt::scheduler(), acquire_session(handle()), asio::use_future);
  ASSERT_EQ(answer.wait_for(seconds(1)), std::future_status::ready);
  EXPECT_TRUE(answer.get() == std::optional<std::string>("override-token"));
}

TEST_F(AgendaLive, MenuShowsLoadingRowsUntilTheFirstFetchEndsThenTheAgenda) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  auto agenda = standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada");
  {
    standin::SlowAgenda slow(service(), milliseconds(4000), 200, standin::trpc_result(agenda).dump());
    start({"--hidden"});
    ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty(); }));
    EXPECT_EQ(menu_labels()[0], "Loading your agenda\u2026 (off)");
    ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  }
  ASSERT_TRUE(pump_until([&] { return menu_has_row_starting("Next: Open Studio"); }, seconds(10))) << ::testing::PrintToString(menu_labels());
  EXPECT_FALSE(menu_has("Loading your agenda\u2026 (off)"));
}

TEST_F(AgendaLive, RefreshChosenDuringARunningRefreshStartsNoSecondFetch) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  standin::SlowAgenda slow(service(), milliseconds(3000), 200, standin::trpc_result(standin::empty_agenda()).dump());
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return agenda_requests().size() == 1; }));
  click_row_starting("Refresh");
  click_row_starting("Refresh");
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  pump_for(milliseconds(500));
  EXPECT_EQ(agenda_requests().size(), 1u);
}

TEST_F(AgendaLive, FailedRefreshKeepsTheAgendaAndItsTimeAndSetsError) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  start({"--hidden"});
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  auto updated_at = get_shell_state(handle()).agenda_state.lock()->updated_at;

  service().set_agenda_answer(500, "");
  ::testing::internal::CaptureStderr();
  click_row_starting("Refresh");
  bool failed = wait_for_status(agenda::AgendaStatus::Error);
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_NE(errors.find("agenda: refresh failed: agenda request failed: HTTP 500 Internal Server Error\n"),
            std::string::npos)
      << errors;
  auto state = get_shell_state(handle()).agenda_state.lock();
  ASSERT_TRUE(state->agenda.has_value());
  EXPECT_EQ(state->agenda->upcoming.at(0).title, "Open Studio");
  EXPECT_EQ(state->updated_at, updated_at);
}

TEST_F(AgendaLive, EqualRowsLeaveTheNativeMenuUntouchedAndChangedRowsReplaceIt) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  // The Refresh row names the minute of the last fetch: stay clear of a minute's end.
  auto seconds_in_minute = [] {
    return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count() % 60;
  };
  if (seconds_in_minute() > 40) pump_until([&] { return seconds_in_minute() < 5; }, seconds(25));
  start({"--hidden"});
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  ASSERT_TRUE(pump_until([&] { return menu_has("Nothing scheduled in the next 7 days (off)"); }));
  GtkMenu* shown = tray()->native_menu();

  tray_tick_on_main(handle());
  EXPECT_EQ(tray()->native_menu(), shown) << "a tick with nothing new keeps the menu";

  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  click_row_starting("Refresh");
  ASSERT_TRUE(pump_until([&] { return tray()->native_menu() != shown; }, seconds(10)));
  EXPECT_TRUE(menu_has_row_starting("Next: Open Studio"));
}

TEST_F(AgendaLive, ReminderArrivesOnceWithTheEventsTitleAndArtist) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  // The server is shared with other tests: this test's reminder carries this process's number.
  const std::string title = "Portrait Critique " + std::to_string(::getpid());
  service().set_agenda(standin::agenda_with_event_in(seconds(120), title, "Jon Vega"));
  start({"--hidden"});
  const Shown expected{"Starting in 5 minutes: " + title, "Jon Vega"};
  auto ours = [&] {
    std::vector<Shown> found;
    for (auto& shown : notification_history()) {
      if (shown.summary.find(title) != std::string::npos) found.push_back(std::move(shown));
    }
    return found;
  };
  ASSERT_TRUE(pump_until([&] { return !ours().empty(); }, seconds(30)));
  // Two more refreshes, each followed by a tray tick, find the reminder already given.
  for (int i = 0; i < 2; ++i) {
    service().clear_log();
    click_row_starting("Refresh");
    ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty(); }, seconds(10)));
    ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
    pump_for(milliseconds(300));
  }
  EXPECT_EQ(ours(), (std::vector<Shown>{expected}));
}

// A session bus of this test's own on which nothing can be started on demand, so the
// notification service is missing until the test starts one.
class PrivateBus {
 public:
  PrivateBus() {
    config_ = std::filesystem::temp_directory_path() / ("agenda-bus-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(config_) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                              "</policy></busconfig>\n";
    std::string config_arg = "--config-file=" + config_.string();
    const char* with_config[] = {"dbus-daemon", "--nofork", "--print-address=1", config_arg.c_str(), nullptr};
    daemon_ = g_subprocess_newv(with_config, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (!daemon_) return;
    GInputStream* out = g_subprocess_get_stdout_pipe(daemon_);
    char line[512] = {};
    gsize got = 0;
    // The address is the daemon's first line.
    while (got < sizeof line - 1) {
      gssize n = g_input_stream_read(out, line + got, 1, nullptr, nullptr);
      if (n <= 0 || line[got] == '\n') break;
      got += static_cast<gsize>(n);
    }
    line[got] = 0;
    address_ = line;
  }
  ~PrivateBus() {
    if (dunst_) g_subprocess_force_exit(dunst_);
    if (daemon_) g_subprocess_force_exit(daemon_);
    g_clear_object(&dunst_);
    g_clear_object(&daemon_);
    std::filesystem::remove(config_);
  }
  const std::string& address() const { return address_; }

  bool start_notification_server() {
    const char* argv[] = {"dunst", nullptr};
    dunst_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_SILENCE, nullptr);
    return dunst_ != nullptr && pump_until([] { return run_tool({"dunstctl", "count", "displayed"}).has_value(); });
  }

 private:
  std::filesystem::path config_;
  std::string address_;
  GSubprocess* daemon_ = nullptr;
  GSubprocess* dunst_ = nullptr;
};

TEST_F(AgendaLive, ReminderThatCouldNotBePostedIsTriedAgainAtTheNextTick) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  service().set_agenda(standin::agenda_with_event_in(seconds(180), "Portrait Critique", "Jon Vega"));

  ::testing::internal::CaptureStderr();
  start({"--hidden"});
  bool ticked = pump_until([&] { return status() == agenda::AgendaStatus::Ok && menu_has_row_starting("Next: Portrait"); },
                           seconds(30));
  pump_for(milliseconds(300));
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ticked);
  EXPECT_NE(errors.find("shell: could not post the reminder for Portrait Critique: "), std::string::npos) << errors;
  EXPECT_TRUE(get_shell_state(handle()).agenda_state.lock()->reminded.empty()) << "the failed reminder is unmarked";

  ASSERT_TRUE(bus.start_notification_server());
  click_row_starting("Refresh");
  std::vector<Shown> history;
  ASSERT_TRUE(pump_until(
      [&] {
        history = notification_history();
        return !history.empty();
      },
      seconds(20)));
  EXPECT_EQ(history, (std::vector<Shown>{{"Starting in 5 minutes: Portrait Critique", "Jon Vega"}}));
  EXPECT_EQ(get_shell_state(handle()).agenda_state.lock()->reminded.size(), 1u);
}

TEST_F(AgendaLive, SessionWaitGivesUpAfterFiveSecondsAndTheLateAnswerIsRemembered) {
  start();
  ASSERT_TRUE(pump_until([&] {
    auto tab = handle().webview("tab-1");
    return tab && tab->url().ends_with("/dashboard");
  }));
  handle().webview("tab-1")->navigate(service().url("/login"));
  ASSERT_TRUE(pump_until([&] { return handle().webview("tab-1")->url().ends_with("/dashboard"); }));
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));

  // The UI thread is held up: the cookie cannot be read, so the wait ends empty.
  remember_cookie_value("session", std::nullopt);
  auto started = std::chrono::steady_clock::now();
  auto answer = asio::co_spawn(fw::rt::scheduler(), acquire_session(handle()), asio::use_future);
  ASSERT_EQ(answer.wait_for(seconds(10)), std::future_status::ready);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(answer.get().has_value());
  EXPECT_GE(waited, milliseconds(4900));
  EXPECT_LT(waited, milliseconds(7000));

  // Once the UI thread turns, the late read still lands in memory.
  ASSERT_TRUE(pump_until([] { return recall_cookie_value("session").has_value(); }, seconds(10)));
  EXPECT_TRUE(recall_cookie_value("session") == std::optional<std::string>(service().session_token()));
}

// Runs the real program with this test's environment until `done` holds; then ends it.
bool run_shell_until(const std::function<bool()>& done) {
  const char* argv[] = {BRANNOWICK_DESKTOP_BINARY, nullptr};
  g_autoptr(GSubprocess) shell = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
  if (!shell) return false;
  bool held = pump_until(done, seconds(30));
  g_subprocess_send_signal(shell, SIGTERM);
  g_subprocess_wait(shell, nullptr, nullptr);
  return held;
}

TEST_F(AgendaLive, SessionSurvivesARestart) {
  auto sent_with_token = [&] {
    for (const auto& request : agenda_requests()) {
      if (request.authorization == "Bearer " + service().session_token()) return true;
    }
    return false;
  };
  // First run: the first tab reopens the sign-in page, which sets the cookie.
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / "last-url.json") << R"({"url":")" << service().url("/login") << R"("})";
  // The first run's own agenda refresh may start before the sign-in and then hold off the one
  // the sign-in asks for until the next minute, so it ends once the signed-in page was asked.
  auto signed_in = [&] {
    bool login = false;
    for (const auto& request : service().requests()) {
      if (request.path == "/login") login = true;
      if (login && request.path == "/dashboard") return true;
    }
    return false;
  };
  ASSERT_TRUE(run_shell_until(signed_in)) << "the first run signed in";

  // Second run, a new process: the cookie comes from the stored website data.
  std::ofstream(data_dir() / "last-url.json", std::ios::trunc) << R"({"url":")" << service().url("/dashboard") << R"("})";
  service().clear_log();
  EXPECT_TRUE(run_shell_until(sent_with_token)) << "the restarted shell sent the stored session";
}

}  // namespace
}  // namespace shell::testing
