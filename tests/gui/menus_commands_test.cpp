// Menu commands in the running shell against the stand-in service: shortcuts typed into a tab
// window, clicks on the tray menu sent over the session bus, and the view commands' target.
#include <gtest/gtest.h>

#include <filesystem>

#include <webkit2/webkit2.h>

#include "fw/tray.h"
#include "menus/menu_commands.h"
#include "menus_fixture.h"
#include "shell_harness.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

// Gives each test an X server and a configuration folder of its own. The shell is not started in
// SetUp, because some tests need it with "--hidden" and the others with its first tab open.
class MenuCommands : public testing::ShellTest {
 protected:
  void SetUp() override {
    // Comes before the base class's set-up, so that whatever opens a display from there on finds
    // DISPLAY pointing at the private server. A failure here ends SetUp, and the test body is then
    // not run.
    ASSERT_TRUE(menus_test::start_private_display());
    ShellTest::SetUp();
    // The autostart entry goes under the test's own configuration folder.
    setenv("XDG_CONFIG_HOME", (data_dir() / "config").c_str(), 1);
  }

  // Starts the shell and waits for the first tab's page and its window's focus.
  std::shared_ptr<fw::Window> start_with_first_tab() {
    start();
    auto app = handle();
    // The webview is tested before its address is read, as it may not exist yet. Waiting for the
    // load to end also keeps the first page's request out of what a test counts afterwards.
    EXPECT_TRUE(pump_until([&] {
      auto view = app.webview("tab-1");
      return view && view->url().ends_with("/dashboard") && !webkit_web_view_is_loading(view->native());
    }));
    auto window = app.window("tab-1");
    // A function that returns a value cannot use the ASSERT macros, so a missing window comes back
    // as null and each caller asserts the result.
    if (window) {
      window->focus();
      EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(window->native()); }));
    }
    return window;
  }

  // Counts the GET requests for exactly `path` in the service's whole log, each comparison adding
  // 0 or 1. The first load is included, so a caller compares with a count taken earlier.
  std::size_t page_loads(const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : service().requests()) count += request.method == "GET" && request.path == path;
    return count;
  }

  // Needs a started shell with its tray icon, whose pointer is used unchecked. The menu is read
  // anew on each call, so rows from an earlier call do not show later changes.
  std::optional<std::vector<menus_test::ExportedRow>> tray_rows() {
    return menus_test::read_exported_menu(fw::tray_by_id(handle(), kTrayIconId)->menu_object_path());
  }

  // Looks the row's id up by its label just before the click. False when the menu cannot be read
  // or no row has that label; among equal labels the first one is clicked.
  bool click_tray_row(const std::string& label) {
    auto rows = tray_rows();
    if (!rows) return false;
    auto row = std::ranges::find(*rows, label, &menus_test::ExportedRow::label);
    return row != rows->end() &&
           menus_test::click_exported_row(fw::tray_by_id(handle(), kTrayIconId)->menu_object_path(), row->id);
  }
};

TEST_F(MenuCommands, CtrlTOpensATabOnTheHomePage) {
  auto window = start_with_first_tab();
  ASSERT_TRUE(window);
  ASSERT_TRUE(menus_test::type_keys(*window, "ctrl+t"));
  auto app = handle();
  ASSERT_TRUE(pump_until([&] { return app.webview("tab-2") && app.webview("tab-2")->url().ends_with("/dashboard"); }));
  // Exactly two records: the shortcut opened one tab, not several. The lock is a temporary and is
  // released at the end of this statement.
  EXPECT_EQ(lock_tabs_state(get_shell_state(app))->tab_records.size(), 2u);
}

TEST_F(MenuCommands, CtrlRReloadsTheTabsContent) {
  auto window = start_with_first_tab();
  ASSERT_TRUE(window);
  // Taken before the keys are typed, so that the first load cannot pass for the reload.
  std::size_t before = page_loads("/dashboard");
  ASSERT_TRUE(menus_test::type_keys(*window, "ctrl+r"));
  EXPECT_TRUE(pump_until([&] { return page_loads("/dashboard") > before; }));
}

TEST_F(MenuCommands, ZoomShortcutsStepTheContentNeverTheHeader) {
  auto window = start_with_first_tab();
  ASSERT_TRUE(window);
  auto app = handle();
  auto content = app.webview("tab-1");
  ASSERT_TRUE(menus_test::type_keys(*window, "ctrl+equal"));
  // The content goes 1.0, 1.1, 1.25, 1.1, 1.0. Each wait uses a loose bound, such as 1.2 between
  // the neighbouring steps 1.1 and 1.25, and the exact value is checked after it; a wrong step
  // then shows its number instead of a timeout.
  ASSERT_TRUE(pump_until([&] { return content->zoom() != 1.0; }));
  EXPECT_DOUBLE_EQ(content->zoom(), 1.1);
  ASSERT_TRUE(menus_test::type_keys(*window, "ctrl+equal"));
  ASSERT_TRUE(pump_until([&] { return content->zoom() > 1.2; }));
  EXPECT_DOUBLE_EQ(content->zoom(), 1.25);
  ASSERT_TRUE(menus_test::type_keys(*window, "ctrl+minus"));
  ASSERT_TRUE(pump_until([&] { return content->zoom() < 1.2; }));
  EXPECT_DOUBLE_EQ(content->zoom(), 1.1);
  ASSERT_TRUE(menus_test::type_keys(*window, "ctrl+0"));
  ASSERT_TRUE(pump_until([&] { return content->zoom() == 1.0; }));
  EXPECT_DOUBLE_EQ(app.webview("header-1")->zoom(), 1.0);
}

TEST_F(MenuCommands, WithoutAFocusedTabViewCommandsActOnTheActiveTab) {
  auto window = start_with_first_tab();
  ASSERT_TRUE(window);
  auto app = handle();
  // A focused window without a webview of its own label hands over to the active tab.
  auto other = fw::create_window(app, {.label = "other", .width = 200, .height = 100});
  ASSERT_TRUE(other);
  (*other)->focus();
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active((*other)->native()); }));
  EXPECT_EQ(menu_target_webview(app), app.webview("tab-1"));
  // Called directly instead of typed, so the zoom is checked at once without pumping: one step
  // down from 1.0 is 0.9.
  handle_menu_event(app, "zoom-out");
  EXPECT_DOUBLE_EQ(app.webview("tab-1")->zoom(), 0.9);
  (*other)->destroy();
  // Developer tools open on the target and close on the next toggle.
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(app.webview("tab-1")->native());
  handle_menu_event(app, "devtools");
  // The inspector has a web view of its own only while it is open, so null stands for closed.
  EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
  handle_menu_event(app, "devtools");
  EXPECT_TRUE(pump_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
}

TEST_F(MenuCommands, TrayOpenAtLoginWritesTheEntryAndRebuildsItsRow) {
  start({"--hidden"});
  auto entry = data_dir() / "config" / "autostart" / "example.brannowick.desktop.desktop";
  ASSERT_TRUE(click_tray_row("Open at Login"));
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(entry); }));
  // Quoted for the shell that std::system runs. The validator's exit status is 0 only when it
  // accepts the entry, and the tool must be installed where the test runs.
  std::string command = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto rows = tray_rows();
  ASSERT_TRUE(rows);
  auto check = std::ranges::find(*rows, std::string("Open at Login"), &menus_test::ExportedRow::label);
  ASSERT_NE(check, rows->end());
  // 1 is a checked row and 0 an unchecked one. The second click below must undo both the file and
  // the mark.
  EXPECT_EQ(check->toggle_state, 1);

  ASSERT_TRUE(click_tray_row("Open at Login"));
  ASSERT_TRUE(pump_until([&] { return !std::filesystem::exists(entry); }));
  rows = tray_rows();
  ASSERT_TRUE(rows);
  // Searched again, because assigning `rows` has invalidated the iterator into the old rows.
  check = std::ranges::find(*rows, std::string("Open at Login"), &menus_test::ExportedRow::label);
  ASSERT_NE(check, rows->end());
  EXPECT_EQ(check->toggle_state, 0);
}

TEST_F(MenuCommands, TrayQuitRowStartsAQuitThatClosesTheTabs) {
  auto window = start_with_first_tab();
  ASSERT_TRUE(window);
  auto app = handle();
  ASSERT_TRUE(click_tray_row("Quit Brannowick"));
  // The click travels over the session bus, so its effect is waited for. Not fatal, so the tab's
  // closing is checked even if the flag was not seen.
  EXPECT_TRUE(pump_until([&] { return get_shell_state(app).quit_state.lock()->closing_all; }));
  EXPECT_TRUE(pump_until([&] { return !app.window("tab-1"); }));
}

TEST_F(MenuCommands, TrayOpenBrannowickOpensTheFirstTabWhenStartedHidden) {
  start({"--hidden"});
  auto app = handle();
  // Shows that the hidden start opened no tab, so the one awaited below comes from the click.
  EXPECT_FALSE(app.window("tab-1"));
  ASSERT_TRUE(click_tray_row("Open Brannowick"));
  EXPECT_TRUE(pump_until([&] { return app.window("tab-1") != nullptr; }));
}

}  // namespace
}  // namespace shell
