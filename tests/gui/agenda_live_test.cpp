// The live agenda in a running shell: the session from the service's own cookie or the
// override, the tray menu as a desktop reads it over the bus, refreshes and their failures,
// and reminders through the real notification server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <ctime>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pango/pango.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "agenda/session.h"
#include "fw/notify.h"
#include "fw/runtime.h"
#include "fw/tray.h"
#include "platform/platform.h"
#include "navigation_support.h"
#include "shell_harness.h"
#include "standin_agenda.h"
#include "state/shell.h"
#include "tray/agenda_loop.h"
#include "tray/tray_icon.h"
#include "bus_standins.h"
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

// The text the server shows for a message it formatted with its markup ("<b>summary</b>\nbody"),
// split back into summary and body; what does not read as markup is shown as it came.
Shown shown_text(const std::string& message) {
  g_autofree char* text = nullptr;
  std::string plain = message;
  if (pango_parse_markup(message.c_str(), -1, 0, nullptr, &text, nullptr, nullptr)) plain = text;
  auto line_end = plain.find('\n');
  if (line_end == std::string::npos) return {plain, ""};
  return {plain.substr(0, line_end), plain.substr(line_end + 1)};
}

// Closes what is on screen, so that it moves into the history, then reads the history: each
// notification as the server showed it.
std::vector<Shown> notification_history() {
  (void)run_tool({"dunstctl", "close-all"});
  auto text = run_tool({"dunstctl", "history"});
  std::vector<Shown> shown;
  if (!text) return shown;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.contains("data") || json["data"].empty()) return shown;
  for (const auto& entry : json["data"][0]) shown.push_back(shown_text(entry["message"]["data"].get<std::string>()));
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

  bool requested(const std::string& path) {
    auto all = service().requests();
    return std::ranges::any_of(all, [&](const auto& request) { return request.path == path; });
  }

  std::vector<standin::LoggedRequest> agenda_requests() {
    std::vector<standin::LoggedRequest> found;
    for (auto& request : service().requests()) {
      if (request.path == standin::kAgendaPath) found.push_back(std::move(request));
    }
    return found;
  }

  // Runs what the UI thread has queued (a click's menu event comes in two hops through the main
  // loop) until nothing is left, so that every click sent so far has been handled.
  void handle_queued_ui_work() {
    for (int round = 0; round < 1000 && g_main_context_pending(nullptr); ++round) g_main_context_iteration(nullptr, FALSE);
  }

  agenda::AgendaStatus status() { return get_shell_state(handle()).agenda_state.lock()->status; }
  bool refreshing() { return get_shell_state(handle()).agenda_state.lock()->refreshing; }

  bool wait_for_status(agenda::AgendaStatus wanted, milliseconds bound = kEventBound) {
    return pump_until([&] { return status() == wanted && !refreshing(); }, bound);
  }
};

TEST_F(AgendaLive, SignInCookieOfATabBecomesTheBearerTokenAfterAHiddenStartFromMemory) {
  // The loop's clock stands still: its next minute never comes, so only the cookie can bring
  // the refresh.
  fw::rt::testing::use_adjustable_clock();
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
  // Not at the loop's next minute: the cookie itself asks for the refresh.
  ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty() && status() == agenda::AgendaStatus::Ok; }));
  auto sent = agenda_requests().back();
  ASSERT_TRUE(sent.authorization.has_value());
  EXPECT_TRUE(*sent.authorization == "Bearer " + service().session_token()) << "the tab's session cookie is the token";
  auto input = nlohmann::json::parse(sent.params.find("input")->second);
  EXPECT_EQ(input["json"]["horizonDays"], 7);
  EXPECT_TRUE(input["json"]["dayStart"].get<std::string>().ends_with(":00"));
  EXPECT_TRUE(pump_until([&] { return menu_has_row_starting("Next: Open Studio"); })) << ::testing::PrintToString(menu_labels());
}

// The sign-in page answers only after the refresh that its load asked for has read no cookie
// and ended: the cookie the answer then sets must bring the agenda by itself, well before the
// loop's next minute.
TEST_F(AgendaLive, SessionCookieSetAfterTheLoadsOwnRefreshBringsTheAgendaWithinSeconds) {
  // The loop's next minute never comes on the standing clock.
  fw::rt::testing::use_adjustable_clock();
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  service().on_get("/login", [gate, token = service().session_token()](const httplib::Request&, httplib::Response& response) {
    {
      std::unique_lock lock(gate->mutex);
      gate->opened.wait_for(lock, kEventBound, [&] { return gate->open; });
    }
    response.set_header("Set-Cookie", "session=" + token + "; Max-Age=2592000; Path=/; HttpOnly");
    response.set_redirect("/dashboard", 302);
  });
  auto open_gate = [&] {
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
  };
  start({"--hidden"});
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::SignedOut));
  ASSERT_TRUE(pump_until([&] { return menu_has("Sign in\u2026"); }));
  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  click_row_starting("Sign in");
  // The load's own refresh: it starts with the load, and its session read needs the UI thread
  // twice (the posted read, the cookie store's answer), so the test thread sees it running.
  bool asked = pump_until([&] { return refreshing(); });
  bool refreshed_without = asked && pump_until([&] { return !refreshing(); });
  refreshed_without = refreshed_without && status() == agenda::AgendaStatus::SignedOut;
  bool sent_before = !agenda_requests().empty();
  open_gate();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(refreshed_without);
  EXPECT_FALSE(sent_before) << "no session yet, no request";
  ASSERT_TRUE(pump_until([&] { return status() == agenda::AgendaStatus::Ok; }));
  ASSERT_FALSE(agenda_requests().empty());
  EXPECT_TRUE(agenda_requests().back().authorization == "Bearer " + service().session_token());
}

// The page's own script signs in: a fetch whose answer sets the session cookie, and no page
// loads. The agenda follows the cookie at once. The agenda loop's clock stands still and its
// first refresh is over before the sign-in, and no load follows the sign-in: only the watch
// of the cookie can bring the agenda here.
TEST_F(AgendaLive, SignInByThePagesScriptWithoutALoadBringsTheAgenda) {
  fw::rt::testing::use_adjustable_clock();
  const auto loop_started = fw::rt::testing::now();
  const std::string token = service().session_token();
  service().on_get("/dashboard", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Signed out</title><p>sign in here", "text/html");
  });
  service().on_post("/api/sign-in", [token](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "session=" + token + "; Max-Age=2592000; Path=/; HttpOnly");
    response.set_content("{}", "application/json");
  });
  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  start();
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
  // The loop sleeps until its next tray tick: its first refresh has ended. The page's load
  // asked for its refresh when it started; that one has ended too.
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(loop_started + agenda::kTrayTickPeriod); }));
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::SignedOut));
  ASSERT_TRUE(agenda_requests().empty()) << "no session, no request";

  auto content = handle().webview("tab-1");
  EXPECT_EQ(evaluate_async(content->native(), "const r = await fetch('/api/sign-in', {method: 'POST'}); return r.status;"),
            "200");
  ASSERT_TRUE(pump_until([&] { return status() == agenda::AgendaStatus::Ok; })) << "the agenda did not follow the cookie";
  EXPECT_TRUE(agenda_requests().back().authorization == "Bearer " + token);
  EXPECT_EQ(content->url(), service().url("/dashboard")) << "the page went somewhere";
  EXPECT_EQ(fw::rt::testing::now(), loop_started) << "the loop's clock moved";
  EXPECT_TRUE(pump_until([&] { return menu_has_row_starting("Next: Open Studio"); }))
      << ::testing::PrintToString(menu_labels());
}

// The zone changes while the shell runs: the tray's times follow it at the next rebuild.
enum class ZoneNamed {
  // The system's zone (TZ unset): the user travelled, or set another zone. /etc/localtime is
  // written over in place inside a mount namespace of the test's own, so nothing outside the
  // test sees the change.
  by_the_system,
  // TZ=:<file>: a new file is renamed over the one named, as a package update or an admin does.
  by_tz_as_a_file,
};

class LocalZoneChange : public AgendaLive, public ::testing::WithParamInterface<ZoneNamed> {
 protected:
  void SetUp() override {
    AgendaLive::SetUp();
    zone_ = data_dir().string() + "-zone";
    std::filesystem::copy_file("/usr/share/zoneinfo/Etc/UTC", zone_, std::filesystem::copy_options::overwrite_existing);
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    if (GetParam() == ZoneNamed::by_the_system) {
      if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "may not make a mount namespace: " << std::strerror(errno);
      ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
      ASSERT_EQ(::mount(zone_.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
      mounted_ = true;
      unsetenv("TZ");
    } else {
      setenv("TZ", (":" + zone_.string()).c_str(), 1);
    }
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    if (mounted_) ::umount2("/etc/localtime", MNT_DETACH);
    std::filesystem::remove(zone_);
    AgendaLive::TearDown();
  }

  void change_zone_to(const std::string& zone) {
    std::ifstream in("/usr/share/zoneinfo/" + zone, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    if (GetParam() == ZoneNamed::by_the_system) {
      // Written in place, with a time of change of its own.
      std::ofstream(zone_, std::ios::binary | std::ios::trunc) << bytes;
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, zone_.c_str(), times, 0), 0);
    } else {
      const std::filesystem::path next = zone_.string() + ".new";
      std::ofstream(next, std::ios::binary | std::ios::trunc) << bytes;
      std::filesystem::rename(next, zone_);
    }
  }

  std::filesystem::path zone_;
  bool mounted_ = false;
  std::optional<std::string> saved_tz_;
};

// "3:05 PM" for the hour and minute of an RFC 3339 UTC text, `offset_hours` east of UTC.
std::string clock_at(const std::string& utc_text, int offset_hours) {
  const int hour = (std::stoi(utc_text.substr(11, 2)) + offset_hours) % 24;
  const std::string minute = utc_text.substr(14, 2);
  return std::to_string(hour % 12 == 0 ? 12 : hour % 12) + ":" + minute + (hour < 12 ? " AM" : " PM");
}

TEST_P(LocalZoneChange, TheTraysTimesFollowTheZoneAtTheNextRebuild) {
  fw::rt::testing::use_adjustable_clock();
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  const nlohmann::json agenda = standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada");
  const std::string starts = agenda["upcoming"][0]["startsAt"].get<std::string>();
  service().set_agenda(agenda);
  start({"--hidden"});
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  auto shows_time = [&](const std::string& clock) {
    auto labels = menu_labels();
    return std::ranges::any_of(labels, [&](const auto& label) { return label.find(clock + " \u00B7 Ada") != std::string::npos; });
  };
  ASSERT_TRUE(pump_until([&] { return shows_time(clock_at(starts, 0)); })) << ::testing::PrintToString(menu_labels());

  change_zone_to("Asia/Tokyo");
  // The loop's next tray tick rebuilds the menu.
  ASSERT_TRUE(pump_until([&] { return fw::rt::testing::sleep_set_until(fw::rt::testing::now() + agenda::kTrayTickPeriod); }));
  fw::rt::testing::advance_clock(agenda::kTrayTickPeriod);
  EXPECT_TRUE(pump_until([&] { return shows_time(clock_at(starts, 9)); })) << ::testing::PrintToString(menu_labels());
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalZoneChange, ::testing::Values(ZoneNamed::by_the_system, ZoneNamed::by_tz_as_a_file),
                         [](const ::testing::TestParamInfo<ZoneNamed>& info) {
                           return info.param == ZoneNamed::by_the_system ? "system_zone" : "tz_names_a_file";
                         });

TEST_F(AgendaLive, OverrideIsSentEvenWhileTheCookieHoldsAnotherValue) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "override-token", 1);
  start();
  // Each load has ended before the next begins: an address alone is set as soon as a load starts.
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
  handle().webview("tab-1")->navigate(service().url("/login"));
  ASSERT_TRUE(pump_until([&] { return requested("/login"); }));
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  service().clear_log();
  click_row_starting("Refresh");
  ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty(); }));
  EXPECT_TRUE(agenda_requests().front().authorization == std::optional<std::string>("Bearer override-token"));
}

TEST_F(AgendaLive, OverrideIsAnsweredWithoutTheUiThread) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "override-token", 1);
  start({"--hidden"});
  // The test thread is the UI thread and does not turn while it waits here.
  auto answer = asio::co_spawn(fw::rt::scheduler(), acquire_session(handle()), asio::use_future);
  // Bounded for a loaded machine only: a read through the UI thread would end empty.
  ASSERT_EQ(answer.wait_for(shell::testing::kEventBound), std::future_status::ready);
  EXPECT_TRUE(answer.get() == std::optional<std::string>("override-token"));
}

TEST_F(AgendaLive, MenuShowsLoadingRowsUntilTheFirstFetchEndsThenTheAgenda) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  auto agenda = standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada");
  // The first fetch gets its answer only once the test has read the menu.
  std::optional<standin::SlowAgenda> held;
  held.emplace(service(), seconds(60), 200, standin::trpc_result(agenda).dump());
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty(); }));
  EXPECT_EQ(menu_labels()[0], "Loading your agenda\u2026 (off)");
  held.reset();
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  ASSERT_TRUE(pump_until([&] { return menu_has_row_starting("Next: Open Studio"); })) << ::testing::PrintToString(menu_labels());
  EXPECT_FALSE(menu_has("Loading your agenda\u2026 (off)"));
}

TEST_F(AgendaLive, RefreshChosenDuringARunningRefreshStartsNoSecondFetch) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  // The loop's first fetch gets no answer until the clicks have been handled.
  std::optional<standin::SlowAgenda> held;
  held.emplace(service(), seconds(60), 200, standin::trpc_result(standin::empty_agenda()).dump());
  start({"--hidden"});
  ASSERT_TRUE(pump_until([&] { return agenda_requests().size() == 1; }));
  click_row_starting("Refresh");
  click_row_starting("Refresh");
  handle_queued_ui_work();
  EXPECT_TRUE(refreshing());
  EXPECT_EQ(agenda_requests().size(), 1u) << "a click started a fetch of its own";
  held.reset();
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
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
  // The Refresh row names the minute of the last fetch, so a fetch between the menu's reading
  // and the tick could change it. The runtime's clock stands still: the agenda loop fetches at
  // the start only, and the Refresh row is the only fetch after it.
  fw::rt::testing::use_adjustable_clock();
  start({"--hidden"});
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  ASSERT_TRUE(pump_until([&] { return menu_has("Nothing scheduled in the next 7 days (off)"); }));
  GtkMenu* shown = tray()->native_menu();

  ASSERT_EQ(agenda_requests().size(), 1u);
  tray_tick_on_main(handle());
  EXPECT_EQ(tray()->native_menu(), shown) << "a tick with nothing new keeps the menu";

  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  click_row_starting("Refresh");
  ASSERT_TRUE(pump_until([&] { return tray()->native_menu() != shown; }));
  EXPECT_TRUE(menu_has_row_starting("Next: Open Studio"));
}

// What a desktop shows of the item: its name, the tooltip and the text beside the icon, read
// over the bus; a changed tooltip is announced with NewToolTip so that the desktop reads it again.
// Every announcement is counted from before the start: one that was on its way when the test
// began to listen must not pass for the announcement of a later change.
TEST_F(AgendaLive, TooltipAndTitleReachTheDesktop) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  service().set_agenda(standin::agenda_with_event_in(seconds(3 * 3600), "Open Studio", "Ada"));
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  int announced = 0;
  guint subscription = g_dbus_connection_signal_subscribe(
      bus, g_dbus_connection_get_unique_name(bus), "org.kde.StatusNotifierItem", "NewToolTip", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
        ++*static_cast<int*>(data);
      },
      &announced, nullptr);
  struct Unsubscribe {
    GDBusConnection* bus;
    guint id;
    ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(bus, id); }
  } unsubscribe{bus, subscription};

  start({"--hidden"});
  const std::string item = tray()->item_object_path();
  std::optional<std::string> tooltip;
  ASSERT_TRUE(pump_until(
      [&] {
        tooltip = menus_test::read_item_tooltip(item);
        return tooltip && tooltip->starts_with("Open Studio \u00B7 in ");
      },
      seconds(15)))
      << tooltip.value_or("(none)");
  EXPECT_TRUE(pump_until([&] { return announced >= 1; })) << "no NewToolTip for the agenda's event";
  EXPECT_EQ(menus_test::read_item_property(item, "Title"), "Brannowick");
  auto label = menus_test::read_item_property(item, "XAyatanaLabel");
  ASSERT_TRUE(label);
  EXPECT_EQ("Open Studio \u00B7 " + *label, *tooltip) << "the text beside the icon is the time to the event";
  // A Refresh chosen while a refresh runs is dropped: ask once the first fetch has ended.
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
  const int before = announced;

  service().set_agenda_answer(401, "");
  click_row_starting("Refresh");
  EXPECT_TRUE(pump_until([&] { return announced > before; })) << "no NewToolTip";
  EXPECT_TRUE(pump_until(
      [&] {
        tooltip = menus_test::read_item_tooltip(item);
        return tooltip == "Brannowick";
      },
      seconds(15)))
      << "signed out: the name alone, not " << tooltip.value_or("(none)");
  EXPECT_EQ(menus_test::read_item_property(item, "XAyatanaLabel"), "");
}

TEST_F(AgendaLive, ReminderArrivesOnceWithTheEventsTitleAndArtist) {
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  // The server is shared with other tests: this test's reminder carries this process's number.
  const std::string title = "Portrait Critique " + std::to_string(::getpid());
  // The server reads markup in bodies: the artist's name must still show as written.
  const nlohmann::json agenda = standin::agenda_with_event_in(seconds(120), title, "Tom & Jerry <Live>");
  service().set_agenda(agenda);
  start({"--hidden"});
  const Shown expected{"Starting in 5 minutes: " + title, "Tom & Jerry <Live>"};
  auto ours = [&] {
    std::vector<Shown> found;
    for (auto& shown : notification_history()) {
      if (shown.summary.find(title) != std::string::npos) found.push_back(std::move(shown));
    }
    return found;
  };
  ASSERT_TRUE(pump_until([&] { return !ours().empty(); }));
  // Two more refreshes, each followed by a tray tick, find the reminder already given. Each
  // refresh brings one more event, two days ahead, which only the tick after it shows in the
  // menu. A notification the test posts after that tick is the sentinel: the server takes
  // what one process sends in order, so a second reminder from that tick would come first.
  for (int i = 0; i < 2; ++i) {
    const std::string later = "Later round " + std::to_string(i);
    nlohmann::json next = agenda;
    nlohmann::json event = standin::agenda_with_event_in(seconds(2 * 24 * 3600), later, "Tom & Jerry <Live>")["upcoming"][0];
    event["eventId"] = "ev-later-" + std::to_string(i);
    event["adminUrl"] = "/events/ev-later-" + std::to_string(i);
    next["upcoming"].push_back(event);
    service().set_agenda(next);
    service().clear_log();
    click_row_starting("Refresh");
    ASSERT_TRUE(pump_until([&] { return !agenda_requests().empty(); }));
    ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));
    ASSERT_TRUE(pump_until([&] {
      auto labels = menu_labels();
      return std::ranges::any_of(labels, [&](const auto& label) { return label.find(later) != std::string::npos; });
    })) << ::testing::PrintToString(menu_labels());
    const std::string sentinel = "After the tick " + std::to_string(::getpid()) + " " + std::to_string(i);
    fw::post_notification(sentinel, "", [](auto) {});
    EXPECT_TRUE(pump_until([&] {
      return std::ranges::any_of(notification_history(), [&](const Shown& shown) { return shown.summary == sentinel; });
    })) << "the server never showed the sentinel";
  }
  EXPECT_EQ(ours(), (std::vector<Shown>{expected}));
}

// The retry comes with the tray tick that follows a refresh (a tray tick every 30 seconds would
// bring it too; the Refresh row brings it at once).
TEST_F(AgendaLive, ReminderThatCouldNotBePostedIsTriedAgainAtTheTickAfterARefresh) {
  bus_test::PrivateBus bus;
  ASSERT_TRUE(bus.use());
  // A server that reads no markup gets the artist's name as it is.
  bus_test::NotificationServer server(bus_test::NotificationServer::Mode::refuses, {"body"});
  ASSERT_TRUE(server.start("org.freedesktop.Notifications"));
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  service().set_agenda(standin::agenda_with_event_in(seconds(180), "Portrait Critique", "Tom & Jerry <Live>"));

  ::testing::internal::CaptureStderr();
  start({"--hidden"});
  // Both calls (capabilities, then the refused Notify) arrived, and the refusal was taken in.
  bool refused = pump_until([&] { return server.calls() >= 2 && get_shell_state(handle()).agenda_state.lock()->reminded.empty(); },
                            shell::testing::kEventBound);
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  EXPECT_NE(errors.find("shell: could not post the reminder for Portrait Critique: not now\n"), std::string::npos) << errors;

  server.set_mode(bus_test::NotificationServer::Mode::answers);
  click_row_starting("Refresh");
  ASSERT_TRUE(pump_until([&] { return !server.shown().empty(); }));
  EXPECT_EQ(server.shown(),
            (std::vector<bus_test::NotificationServer::Shown>{{"Starting in 5 minutes: Portrait Critique", "Tom & Jerry <Live>"}}));
  EXPECT_EQ(get_shell_state(handle()).agenda_state.lock()->reminded.size(), 1u);
}

// One call to the session bus's daemon, made from the UI thread and pumped until answered: a
// sentinel after which whatever was queued on the UI thread before the call has had its turn.
bool bus_round_trip_from_ui_thread() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  auto answered = std::make_shared<bool>(false);
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> answered(static_cast<std::shared_ptr<bool>*>(data));
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        **answered = reply != nullptr;
      },
      new std::shared_ptr<bool>(answered));
  return pump_until([&] { return *answered; });
}

// A notification server that takes the call and never answers: the post waits on the bus, not
// on the UI thread. The tray keeps answering and refreshes keep fetching throughout, and when
// the post gives up on the server, after its time on the runtime's clock (which the test moves,
// and which stands still until then), the reminder is unmarked for a later tick.
TEST_F(AgendaLive, HungNotificationServerNeverHoldsUpTheTray) {
  fw::rt::testing::use_adjustable_clock();
  bus_test::PrivateBus bus;
  ASSERT_TRUE(bus.use());
  bus_test::NotificationServer server(bus_test::NotificationServer::Mode::hangs);
  ASSERT_TRUE(server.start("org.freedesktop.Notifications"));
  setenv("BRANNOWICK_DESKTOP_SESSION", "t", 1);
  service().set_agenda(standin::agenda_with_event_in(seconds(200), "Portrait Critique", "Jon Vega"));

  ::testing::internal::CaptureStderr();
  start({"--hidden"});
  bool posting = pump_until([&] { return server.calls() >= 1; }, seconds(30));
  auto posted_at = std::chrono::steady_clock::now();
  // The clock has stood still since the start: the post's first call began at this reading.
  const auto gives_up_at = fw::rt::testing::now() + fw::kNotificationAnswerBound;
  bool unmarked = false;
  if (posting) {
    std::chrono::milliseconds longest{0};
    int answers = 0;
    {
      bus_test::LayoutProber prober(menus_test::own_bus_name(), tray()->menu_object_path());
      service().clear_log();
      click_row_starting("Refresh");
      EXPECT_TRUE(pump_until([&] { return !agenda_requests().empty(); }, seconds(30))) << "a refresh during the post fetches";
      EXPECT_TRUE(pump_until([&] { return prober.answers() >= 20; }, seconds(30)));
      longest = prober.longest();
      answers = prober.answers();
      // The reminder is unmarked only once the bus gave up on the server: still marked, the post
      // still hung while the tray answered.
      EXPECT_FALSE(get_shell_state(handle()).agenda_state.lock()->reminded.empty())
          << "the probe ran while the post hung";
    }
    std::printf("the tray's longest GetLayout answer while the post hung: %lld ms (%d answers, %lld ms after the post)\n",
                static_cast<long long>(longest.count()), answers,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - posted_at).count()));
    // The post's limit is set on the runtime's clock; a moment before it ends the post still
    // hangs. The sentinel: a UI timer due at that moment has run, and then the bus has answered
    // a call from the UI thread, after the turn of whatever the move made due there. (No
    // assertion returns early here: the standard error is still captured.)
    const bool limit_set = fw::rt::testing::wait_for_sleep_set_until(gives_up_at, seconds(30));
    EXPECT_TRUE(limit_set) << "no limit on the runtime's clock for the post's call";
    if (limit_set) {
      const auto moment_before = gives_up_at - milliseconds(1) - fw::rt::testing::now();
      bool ran = false;
      fw::rt::UiTimer sentinel = fw::rt::run_on_ui_after(moment_before, [&] { ran = true; });
      EXPECT_TRUE(fw::rt::testing::advance_clock_and_wait(moment_before));
      EXPECT_TRUE(pump_until([&] { return ran; }) && bus_round_trip_from_ui_thread()) << "no sentinel";
      EXPECT_FALSE(get_shell_state(handle()).agenda_state.lock()->reminded.empty()) << "gave up before its time";
      EXPECT_EQ(server.calls(), 1) << "the capabilities' call still hangs";
      EXPECT_TRUE(fw::rt::testing::advance_clock_and_wait(milliseconds(1)));
      unmarked = pump_until([&] { return get_shell_state(handle()).agenda_state.lock()->reminded.empty(); });
    }
    // The answer to the given-up call comes late: it is dropped, and no Notify follows it.
    server.answer_held();
    // The control, in the same run on the same machine: the tray's longest answer to the same
    // probe, over a refresh as above, with a server that answers. A UI thread held by the post answers
    // after the probe's whole time-out (5 s), far past the bound: at least 0.5 s, or four times
    // the control where the machine is that loaded. The sanitizer tree, which runs our code
    // several times slower, holds at least 2 s.
    std::chrono::milliseconds control{0};
    server.set_mode(bus_test::NotificationServer::Mode::answers);
    {
      bus_test::LayoutProber prober(menus_test::own_bus_name(), tray()->menu_object_path());
      service().clear_log();
      click_row_starting("Refresh");
      EXPECT_TRUE(pump_until([&] { return !agenda_requests().empty(); }, seconds(30)));
      EXPECT_TRUE(pump_until([&] { return prober.answers() >= 20; }, seconds(30)));
      control = prober.longest();
    }
    // The post after the refresh is shown, and nothing before it: the server takes one
    // process's calls in order.
    EXPECT_TRUE(pump_until([&] { return !server.shown().empty(); }));
    EXPECT_EQ(server.shown(), (std::vector<bus_test::NotificationServer::Shown>{
                                  {"Starting in 5 minutes: Portrait Critique", "Jon Vega"}}));
#if defined(__SANITIZE_ADDRESS__)
    constexpr milliseconds least{2000};
#else
    constexpr milliseconds least{500};
#endif
    EXPECT_LT(longest, std::max<milliseconds>(least, 4 * control))
        << "the tray's longest answer while the post hung; " << control.count() << " ms with a server that answers";
    std::printf("the tray's longest GetLayout answer with a server that answers: %lld ms\n", static_cast<long long>(control.count()));
  }
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(posting);
  EXPECT_TRUE(unmarked);
  const std::string gave_up = "shell: could not post the reminder for Portrait Critique: Timeout was reached\n";
  EXPECT_NE(errors.find(gave_up), std::string::npos) << errors;
  EXPECT_EQ(errors.find(gave_up), errors.rfind(gave_up)) << "the post ended once: " << errors;
}

// The wait is measured on the runtime's clock, which the test moves while the UI thread stands
// still: the wait is set to end exactly five seconds on, has not given up a moment before, and
// gives up at five seconds.
TEST_F(AgendaLive, SessionWaitGivesUpAfterFiveSecondsAndTheLateAnswerIsRemembered) {
  fw::rt::testing::use_adjustable_clock();
  start();
  // Each load has ended before the next begins: an address alone is set as soon as a load starts.
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
  handle().webview("tab-1")->navigate(service().url("/login"));
  ASSERT_TRUE(pump_until([&] { return requested("/login"); }));
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
  ASSERT_TRUE(wait_for_status(agenda::AgendaStatus::Ok));

  // The UI thread is held up from here on (the test thread does not turn it): the cookie
  // cannot be read, so the wait ends empty.
  remember_cookie_value("session", std::nullopt);
  const auto wait_ends = fw::rt::testing::now() + kSessionCookieWait;
  auto answer = asio::co_spawn(fw::rt::scheduler(), acquire_session(handle()), asio::use_future);
  // Waited for without turning the UI thread; the bound is reached only if the wait is never set.
  ASSERT_TRUE(fw::rt::testing::wait_for_sleep_set_until(wait_ends, shell::testing::kEventBound))
      << "no wait set to end five seconds on the runtime's clock";
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(kSessionCookieWait - milliseconds(1)));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "gave up before five seconds";
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(milliseconds(1)));
  ASSERT_EQ(answer.wait_for(shell::testing::kEventBound), std::future_status::ready);
  EXPECT_FALSE(answer.get().has_value());

  // Once the UI thread turns, the late read still lands in memory.
  ASSERT_TRUE(pump_until([] { return recall_cookie_value("session").has_value(); }));
  EXPECT_TRUE(recall_cookie_value("session") == std::optional<std::string>(service().session_token()));
}

// Runs the real program with this test's environment until `done` holds; then ends it.
bool run_shell_until(const std::function<bool()>& done) {
  const char* argv[] = {BRANNOWICK_DESKTOP_BINARY, nullptr};
  g_autoptr(GSubprocess) shell = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr);
  if (!shell) return false;
  bool held = pump_until(done);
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
