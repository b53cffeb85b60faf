// The tray icon on a desktop without a tray host (a session bus on which nothing owns
// org.kde.StatusNotifierWatcher) and on one whose host appears later: the user hears of the
// missing icon once, the last window's close then quits, and a host that appears gets the icon.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bus_standins.h"
#include "fw/tray.h"
#include "shell_harness.h"
#include "state/shell.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell::testing {
namespace {

using std::chrono::seconds;

class TrayHostTest : public ShellTest {
 protected:
  std::shared_ptr<fw::Tray> tray() { return fw::tray_by_id(handle(), kTrayIconId); }
  bool host_is(fw::TrayHost wanted) {
    return pump_until([&] { return tray() && tray()->host() == wanted; });
  }
  bool dashboard_shown(const std::string& label) {
    return pump_until([&] {
      auto view = handle().webview(label);
      return view && view->url().ends_with("/dashboard");
    });
  }
};

// Whether the process `pid` is alive (not gone, not a zombie waiting to be reaped).
bool still_running(const char* pid) {
  if (!pid) return false;
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto after_name = text.rfind(')');
  return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] != 'Z';
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(TrayHostTest, WithoutATrayHostTheUserIsToldOnceAndClosingTheLastWindowQuits) {
  bus_test::PrivateBus bus;
  ASSERT_TRUE(bus.use());
  ::testing::internal::CaptureStderr();
  start();
  bool absent = host_is(fw::TrayHost::absent);
  bool shown = dashboard_shown("tab-1");
  // The tray is rebuilt meanwhile: the line is still said only once.
  tray_tick_on_main(handle());
  if (shown) handle().window("tab-1")->close();
  bool closed = pump_until([&] { return !handle().window("tab-1"); });
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(absent);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(closed);
  EXPECT_EQ(count_of(errors, "shell: no tray icon: "), 1u) << errors;
  EXPECT_NE(errors.find("no StatusNotifierWatcher"), std::string::npos) << errors;
  ASSERT_FALSE(exit_requests().empty());
  EXPECT_FALSE(exit_requests().back().code);
  EXPECT_FALSE(exit_requests().back().prevented) << "with no icon to come back to, the last close quits";
}

TEST_F(TrayHostTest, TrayHostThatAppearsLaterGetsTheIconAndTheShellStaysInTheTray) {
  bus_test::PrivateBus bus;
  ASSERT_TRUE(bus.use());
  start({"--hidden"});
  ASSERT_TRUE(host_is(fw::TrayHost::absent));

  bus_test::TrayHost host;
  ASSERT_TRUE(host.start("org.kde.StatusNotifierWatcher"));
  ASSERT_TRUE(pump_until([&] { return !host.items().empty(); })) << "the icon was not registered";
  EXPECT_EQ(host.items().size(), 1u);
  EXPECT_EQ(host.items()[0].path, tray()->item_object_path());
  EXPECT_EQ(host.items()[0].sender, menus_test::own_bus_name());
  ASSERT_TRUE(host_is(fw::TrayHost::present));

  // The host reads the menu and opens a window from it; closing that window keeps the shell.
  auto rows = menus_test::read_exported_menu(tray()->menu_object_path());
  ASSERT_TRUE(rows);
  auto open = std::ranges::find(*rows, std::string("Open Brannowick"), &menus_test::ExportedRow::label);
  ASSERT_NE(open, rows->end());
  ASSERT_TRUE(menus_test::click_exported_row(tray()->menu_object_path(), open->id));
  ASSERT_TRUE(dashboard_shown("tab-1"));
  handle().window("tab-1")->close();
  ASSERT_TRUE(pump_until([&] { return !handle().window("tab-1"); }));
  ASSERT_FALSE(exit_requests().empty());
  EXPECT_TRUE(exit_requests().back().prevented) << "the icon brings the window back: the shell stays";
}

// The real program with no session bus at all: it starts, says once why there is no tray icon,
// and keeps running until it is told to stop.
TEST_F(TrayHostTest, WithoutASessionBusTheShellStartsAndSaysSo) {
  const auto errors_file = data_dir().string() + "-stderr.txt";
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brannowick-no-bus", TRUE);
  g_subprocess_launcher_set_stderr_file_path(launcher, errors_file.c_str());
  const char* argv[] = {BRANNOWICK_DESKTOP_BINARY, "--hidden", nullptr};
  g_autoptr(GSubprocess) shell = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
  ASSERT_TRUE(shell);
  auto errors = [&] {
    std::ifstream in(errors_file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  bool said = pump_until([&] { return errors().find("shell: no tray icon: ") != std::string::npos; });
  // Still running: the missing bus did not end the start-up.
  bool running = still_running(g_subprocess_get_identifier(shell));
  g_subprocess_send_signal(shell, SIGTERM);
  g_subprocess_wait(shell, nullptr, nullptr);
  std::string text = errors();
  std::filesystem::remove(errors_file);
  ASSERT_TRUE(said) << text;
  EXPECT_TRUE(running) << text;
  EXPECT_EQ(count_of(text, "shell: no tray icon: "), 1u) << text;
  EXPECT_NE(text.find("there is no session bus"), std::string::npos) << text;
}

}  // namespace
}  // namespace shell::testing
