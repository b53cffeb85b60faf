// The tray menu as a desktop sees it: rows, ids, enabled and check states exported on the
// session bus, clicks sent back over the bus, and the menu replaced only when its rows change.
#include <gtest/gtest.h>

#include <filesystem>

#include "fw/autostart.h"
#include "fw/menu.h"
#include "fw/tray.h"
#include "menus/start_at_login.h"
#include "menus_fixture.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu_native.h"
#include "tray_dbus.h"

namespace menus_test {
namespace {

using tray::FixedCommand;

// One text a row: "---" for a separator, "[x] " or "[ ] " before a check row's label, and
// " (disabled)" after a disabled row's.
std::vector<std::string> describe(const std::vector<ExportedRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (!row.visible) continue;
    if (row.separator) {
      out.push_back("---");
      continue;
    }
    std::string text = row.toggle_state ? (*row.toggle_state == 1 ? "[x] " : "[ ] ") : "";
    text += row.label;
    if (!row.enabled) text += " (disabled)";
    out.push_back(text);
  }
  return out;
}

// The ids the native entries carry, "" for separators.
std::vector<std::string> native_ids(GtkMenu* menu) {
  std::vector<std::string> ids;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child; child = child->next) {
    ids.push_back(fw::menu_widget_id(GTK_WIDGET(child->data)).value_or(""));
  }
  g_list_free(children);
  return ids;
}

std::shared_ptr<fw::Tray> tray_icon(const ShellApp& app) { return fw::tray_by_id(app.handle, shell::kTrayIconId); }

std::optional<std::vector<ExportedRow>> exported_rows(const ShellApp& app) {
  return read_exported_menu(tray_icon(app)->menu_object_path());
}

// Clicks the exported row with `label` and, when `event` is given, waits for that menu event to
// be the last one recorded. Events of earlier clicks come first: each click's call has been
// answered before the next one is sent, and its event follows the same way through the main loop.
void click(const ShellApp& app, const std::vector<ExportedRow>& rows, const std::string& label,
           std::optional<std::string> event) {
  auto row = std::ranges::find(rows, label, &ExportedRow::label);
  ASSERT_NE(row, rows.end()) << label;
  const std::size_t before = app.menu_events->size();
  ASSERT_TRUE(click_exported_row(tray_icon(app)->menu_object_path(), row->id));
  if (!event) return;
  EXPECT_TRUE(pump_until([&] { return app.menu_events->size() > before && app.menu_events->back() == *event; }))
      << label << " brought no " << *event;
}

TEST(TrayMenu, SetUpExportsTheFixedRowsWithTheirIds) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::create_tray_icon(app.handle));
  auto icon = tray_icon(app);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->tooltip(), "Brannowick");
  EXPECT_EQ(icon->title().value_or(""), "") << "no agenda, no title";
  const std::string item = icon->item_object_path();
  EXPECT_EQ(item, "/StatusNotifierItem/brannowick_agenda");
  EXPECT_EQ(icon->menu_object_path(), item + "/Menu");

  auto rows = exported_rows(app);
  ASSERT_TRUE(rows) << "no menu on the bus";
  // The icon a tray host gets: a PNG file of the embedded 44 by 44 image, and the same pixels
  // on the bus for hosts that cannot read the file.
  auto icon_name = read_item_property(item, "IconName");
  ASSERT_TRUE(icon_name);
  g_autoptr(GdkPixbuf) shown = gdk_pixbuf_new_from_file(icon_name->c_str(), nullptr);
  ASSERT_TRUE(shown) << *icon_name;
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 44);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), 44);
  auto pixmaps = read_item_pixmaps(item);
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(pixmaps->size(), 1u);
  EXPECT_EQ((*pixmaps)[0].width, 44);
  EXPECT_TRUE((*pixmaps)[0].complete);
  EXPECT_EQ(read_item_property(item, "Id"), "brannowick-agenda");
  EXPECT_EQ(read_item_property(item, "Title"), "Brannowick");
  EXPECT_EQ(read_item_tooltip(item), "Brannowick");
  EXPECT_EQ(read_item_property(item, "Menu"), icon->menu_object_path()) << "where the host finds the menu";
  // Before the first fetch: the loading row, then the fixed rows.
  EXPECT_EQ(describe(*rows), (std::vector<std::string>{"Loading your agenda\u2026 (disabled)", "Open Brannowick", "Refresh", "---",
                                                       "Check for Updates\u2026", "[ ] Open at Login",
                                                       "Quit Brannowick"}));
  EXPECT_EQ(native_ids(icon->native_menu()),
            (std::vector<std::string>{"row-0", "show-window", "agenda-refresh", "", "check-updates", "toggle-login",
                                      "quit-completely"}));
  EXPECT_FALSE(shell::create_tray_icon(app.handle)) << "a second icon under the same id is refused";
}

TEST(TrayMenu, RowsBecomeEntriesWhoseClicksReachTheMenuHandlerByTheirIds) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::create_tray_icon(app.handle));
  std::vector<tray::TrayMenuEntry> rows{
      tray::separator(),
      tray::item("Upcoming"),
      tray::check_item("Open at Login", FixedCommand::toggle_login, false),
      tray::item("Nothing scheduled"),
      tray::item("Sign in\u2026", tray::open_command("/login")),
      tray::item("Event: A:B", tray::open_command("https://brannowick.example/e?x=a:b&y=%20")),
      tray::check_item("Checked", FixedCommand::toggle_login, true),
      tray::item("Open Brannowick", FixedCommand::show_window),
      tray::item("Open it again", FixedCommand::show_window),
      tray::item("Try Again", FixedCommand::agenda_refresh),
  };
  auto menu = shell::build_tray_menu(app.handle, rows);
  ASSERT_TRUE(menu);
  tray_icon(app)->set_menu(*menu);

  EXPECT_EQ(native_ids(tray_icon(app)->native_menu()),
            (std::vector<std::string>{"", "row-1", "toggle-login", "row-3", "open:/login",
                                      "open:https://brannowick.example/e?x=a:b&y=%20", "toggle-login",
                                      "show-window", "show-window", "agenda-refresh"}));
  auto exported = exported_rows(app);
  ASSERT_TRUE(exported);
  EXPECT_EQ(describe(*exported),
            (std::vector<std::string>{"---", "Upcoming (disabled)", "[ ] Open at Login", "Nothing scheduled (disabled)",
                                      "Sign in\u2026", "Event: A:B", "[x] Checked", "Open Brannowick",
                                      "Open it again", "Try Again"}));

  click(app, *exported, "Sign in\u2026", "open:/login");
  click(app, *exported, "Event: A:B", "open:https://brannowick.example/e?x=a:b&y=%20");
  click(app, *exported, "Open Brannowick", "show-window");
  click(app, *exported, "Open it again", "show-window");
  click(app, *exported, "Open at Login", "toggle-login");
  // Disabled: no event. The next click's event is the sentinel that one would have come before.
  click(app, *exported, "Upcoming", std::nullopt);
  click(app, *exported, "Try Again", "agenda-refresh");
  EXPECT_EQ(*app.menu_events,
            (std::vector<std::string>{"open:/login", "open:https://brannowick.example/e?x=a:b&y=%20", "show-window",
                                      "show-window", "toggle-login", "agenda-refresh"}));
}

TEST(TrayMenu, EmptyRowsGiveAnEmptyMenu) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::create_tray_icon(app.handle));
  auto menu = shell::build_tray_menu(app.handle, {});
  ASSERT_TRUE(menu);
  EXPECT_TRUE((*menu)->entries().empty());
  tray_icon(app)->set_menu(*menu);
  auto exported = exported_rows(app);
  ASSERT_TRUE(exported);
  EXPECT_TRUE(describe(*exported).empty());
}

TEST(TrayMenu, QuitRowClickArrivesAsQuitCompletely) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::create_tray_icon(app.handle));
  auto exported = exported_rows(app);
  ASSERT_TRUE(exported);
  click(app, *exported, "Quit Brannowick", "quit-completely");
  EXPECT_EQ(*app.menu_events, (std::vector<std::string>{"quit-completely"}));
}

TEST(TrayMenu, MenuIsReplacedOnlyWhenTheRowsChange) {
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::create_tray_icon(app.handle));
  GtkMenu* first = tray_icon(app)->native_menu();
  shell::rebuild_tray_menu(app.handle);
  EXPECT_EQ(tray_icon(app)->native_menu(), first) << "equal rows leave the native menu alone";

  // Start at log-in switched on: only the check row differs, and that is enough.
  shell::toggle_start_at_login(app.handle);
  auto entry = app.config_home / "autostart" / "example.brannowick.desktop.desktop";
  EXPECT_TRUE(std::filesystem::exists(entry));
  shell::rebuild_tray_menu(app.handle);
  EXPECT_NE(tray_icon(app)->native_menu(), first);
  auto exported = exported_rows(app);
  ASSERT_TRUE(exported);
  EXPECT_EQ(describe(*exported)[5], "[x] Open at Login");

  // An update check running: the update row turns into a disabled line.
  app.shell->update_state.lock()->phase = updates::UpdatePhase::Checking;
  shell::rebuild_tray_menu(app.handle);
  exported = exported_rows(app);
  ASSERT_TRUE(exported);
  EXPECT_EQ(describe(*exported)[4], "Checking for Updates\u2026 (disabled)");
  EXPECT_EQ(app.shell->agenda_state.lock()->menu_rows.size(), 7u);

  shell::toggle_start_at_login(app.handle);
  EXPECT_FALSE(std::filesystem::exists(entry));
  shell::rebuild_tray_menu(app.handle);
  exported = exported_rows(app);
  ASSERT_TRUE(exported);
  EXPECT_EQ(describe(*exported)[5], "[ ] Open at Login");
}

// No runtime folder and no writable cache folder (a read-only home): start-up goes on, and the
// icon reaches the desktop as pixels over the bus.
TEST(TrayMenu, IconFileThatCannotBeWrittenLeavesTheIconToItsPixels) {
  // Set before anything in this process asks GLib for these folders, which it then keeps.
  setenv("XDG_RUNTIME_DIR", "/proc/brannowick-no-runtime", 1);
  setenv("XDG_CACHE_HOME", "/proc/brannowick-no-cache", 1);
  ShellApp app = make_shell_app();
  ASSERT_TRUE(shell::create_tray_icon(app.handle));
  auto icon = tray_icon(app);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->icon_file(), "");
  ASSERT_TRUE(exported_rows(app)) << "no menu on the bus";
  EXPECT_EQ(read_item_property(icon->item_object_path(), "IconName"), "");
  auto pixmaps = read_item_pixmaps(icon->item_object_path());
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(pixmaps->size(), 1u);
  EXPECT_EQ((*pixmaps)[0].width, 44);
  EXPECT_EQ((*pixmaps)[0].height, 44);
  EXPECT_TRUE((*pixmaps)[0].complete);
}

TEST(TrayMenu, RebuildWithoutTrayIconDoesNothing) {
  ShellApp app = make_shell_app();
  shell::rebuild_tray_menu(app.handle);
  EXPECT_TRUE(app.shell->agenda_state.lock()->menu_rows.empty());
}

}  // namespace
}  // namespace menus_test
