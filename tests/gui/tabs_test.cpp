// Tab windows against the stand-in service in the real engine.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "fw/clipboard.h"
#include "fw/runtime.h"
#include "fw/tray.h"
#include "fw/window.h"
#include "plan/header_sync.h"
#include "platform/platform.h"
#include "tabs/header_sync.h"
#include "navigation_support.h"
#include "shell_harness.h"
#include "state/shell.h"
#include "tabs/tabs.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

class Tabs : public testing::ShellTest {
 protected:
  // The headers' synchronisation runs each time its loop's 400 ms are up on the runtime's clock.
  // With the clock under the test's control: moves it to `at` (one period or more after the last
  // run) and waits until the loop ran there: its next sleep is set once it handed the
  // synchronisation to the UI thread, which then runs it.
  static bool synchronise_headers_at(std::chrono::steady_clock::time_point at) {
    fw::rt::testing::advance_clock(at - fw::rt::now());
    return pump_until([&] { return fw::rt::testing::sleep_set_until(at + kSyncPeriod); }) &&
           testing::run_ui_work_handed_over();
  }
  static bool synchronise_headers() { return synchronise_headers_at(fw::rt::now() + kSyncPeriod); }
  static constexpr auto kSyncPeriod = 400ms;

  testing::SystemBrowser browser_;
};

TEST_F(Tabs, FirstTabShowsTheHomePageBelowItsHeader) {
  start();
  auto app = handle();
  ASSERT_TRUE(pump_until([&] { return app.webview("tab-1") && app.webview("tab-1")->url().ends_with("/dashboard"); }));
  auto window = app.window("tab-1");
  ASSERT_TRUE(window);
  auto header = app.webview("header-1");
  ASSERT_TRUE(header);
  ASSERT_TRUE(pump_until([&] { return window->is_visible(); }));
  auto content = app.webview("tab-1");
  // Positions in the window's content area (below the menu bar): the header band on top, the
  // content below it, both as wide as the window.
  GtkWidget* area = gtk_widget_get_parent(GTK_WIDGET(content->native()));
  auto placed = [&](const std::shared_ptr<fw::Webview>& view) {
    GtkWidget* widget = GTK_WIDGET(view->native());
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(widget, area, 0, 0, &x, &y);
    return std::array<int, 4>{x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  };
  ASSERT_TRUE(pump_until([&] { return placed(content)[3] > 100; }));
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(window->native()));
  int height = gtk_widget_get_allocated_height(area);
  EXPECT_EQ(placed(header), (std::array<int, 4>{0, 0, width, 38}));
  EXPECT_EQ(placed(content), (std::array<int, 4>{0, 38, width, height - 38}));
  EXPECT_EQ(header->url(), "brannowick-shell://localhost/header.html");
  auto tabs = lock_tabs_state(get_shell_state(app));
  ASSERT_EQ(tabs->tab_records.size(), 1u);
  EXPECT_EQ(tabs->tab_records[0].header_label, "header-1");
  EXPECT_EQ(tabs->active_label, "tab-1");
}

// Waits until the tab's content shows an address ending in `suffix` and has finished loading.
bool wait_for_page(const fw::AppHandle& app, const std::string& label, const std::string& suffix) {
  return pump_until([&] {
    auto view = app.webview(label);
    return view && view->url().ends_with(suffix) && !webkit_web_view_is_loading(view->native());
  });
}

TEST_F(Tabs, LastAddressIsSavedForServicePagesOnlyAndReopened) {
  start({"--hidden"});
  auto app = handle();
  EXPECT_FALSE(app.window("tab-1")) << "--hidden opens no window";
  auto file = data_dir() / "last-url.json";

  save_last_url(app, "https://elsewhere.example/gallery");
  save_last_url(app, "not an address");
  EXPECT_FALSE(std::filesystem::exists(file)) << "only service addresses are saved";

  const std::string titled = service().url("/titled");
  save_last_url(app, titled);
  auto lines = testing::read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "{\"url\":\"" + titled + "\"}");

  show_tab(app);
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/titled"));
  auto tabs = lock_tabs_state(get_shell_state(app));
  EXPECT_EQ(tabs->tab_records.at(0).url, titled);
}

TEST_F(Tabs, ASavedForeignAddressOpensHome) {
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / "last-url.json") << R"({"url":"https://elsewhere.example/"})";
  start();
  ASSERT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
}

// The runtime's clock stands still and the test moves it one period of the synchronisation at
// a time.
TEST_F(Tabs, HeaderGetsTheStateOnceAndAgainOnlyOnChange) {
  fw::rt::testing::use_adjustable_clock();
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto header = app.webview("header-1");
  ASSERT_TRUE(header);
  // The header is in step with the loaded page first: a push still under way while the count
  // below starts would be counted with the one the test asks for.
  ASSERT_TRUE(pump_until([&] {
    if (!synchronise_headers()) return false;
    const auto& shown = lock_tabs_state(get_shell_state(app))->tab_records.at(0).shown_header;
    return shown && shown->title == "Dashboard" && !shown->loading;
  }));
  // Count the pushes the header page receives from here on.
  ASSERT_TRUE(pump_until([&] { return testing::evaluate(*header, "typeof window.applyHeaderState") == "\"function\""; }));
  ASSERT_TRUE(testing::evaluate(*header, R"(
    window.pushes = [];
    const apply = window.applyHeaderState;
    window.applyHeaderState = (s) => { window.pushes.push(s); apply(s); };
    true)"));
  lock_tabs_state(get_shell_state(app))->tab_records.at(0).shown_header.reset();
  ASSERT_TRUE(pump_until([&] { return synchronise_headers() && testing::evaluate(*header, "window.pushes.length") == "1"; }));
  auto pushed = testing::evaluate(*header, "JSON.stringify(window.pushes[0])");
  const std::string dashboard = service().url("/dashboard");
  EXPECT_EQ(pushed, "\"{\\\"title\\\":\\\"Dashboard\\\",\\\"host\\\":null,\\\"url\\\":\\\"" + dashboard +
                        "\\\",\\\"loading\\\":false,\\\"canGoBack\\\":false,\\\"canGoForward\\\":false}\"");
  EXPECT_EQ(app.window("tab-1")->native() ? gtk_window_get_title(app.window("tab-1")->native()) : "", std::string("Dashboard"));
  // Three more runs, nothing changed; the count is read after them in the same page.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(synchronise_headers());
  EXPECT_EQ(testing::evaluate(*header, "window.pushes.length"), "1")
      << testing::evaluate(*header, "JSON.stringify(window.pushes)").value_or("");

  app.webview("tab-1")->navigate(service().url("/titled"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/titled"));
  ASSERT_TRUE(pump_until([&] {
    return synchronise_headers() &&
           testing::evaluate(*header, "window.pushes.length > 1 && window.pushes[window.pushes.length - 1].canGoBack") == "true";
  }));
}

TEST_F(Tabs, HeaderActionsActOnTheirTab) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto content = app.webview("tab-1");
  content->navigate(service().url("/titled"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/titled"));
  ASSERT_TRUE(pump_until([&] { return lock_tabs_state(get_shell_state(app))->tab_records.at(0).url.ends_with("/titled"); }));

  run_header_action(app, "tab-1", "back");
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  run_header_action(app, "tab-1", "forward");
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/titled"));

  ASSERT_EQ(testing::evaluate(*content, "window.marker = 1"), "1");
  run_header_action(app, "tab-1", "reload");
  EXPECT_TRUE(pump_until([&] { return testing::evaluate(*content, "typeof window.marker") == "\"undefined\""; }));

  run_header_action(app, "tab-1", "copyLink");
  std::optional<std::string> copied;
  fw::clipboard_read_text([&](std::optional<std::string> text) { copied = text.value_or("<none>"); });
  ASSERT_TRUE(pump_until([&] { return copied.has_value(); }));
  EXPECT_EQ(*copied, service().url("/titled"));

  run_header_action(app, "tab-1", "openInBrowser");
  ASSERT_TRUE(browser_.wait_for(service().url("/titled")));
  EXPECT_EQ(browser_.opened(), std::vector<std::string>{service().url("/titled")});

  run_header_action(app, "tab-1", "home");
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));

  // Only header webviews act, only with exact action names, and only on their own tab.
  header_action(app, *content, "back");
  header_action(app, *app.webview("header-1"), "Back");
  header_action(app, *app.webview("header-1"), "copy-link");
  // The sentinel: a reload asked after them has run; had "back" gone through, it would have
  // reloaded the page before this one.
  ASSERT_EQ(testing::evaluate(*content, "window.marker = 2"), "2");
  header_action(app, *app.webview("header-1"), "reload");
  ASSERT_TRUE(pump_until([&] { return testing::evaluate(*content, "typeof window.marker") == "\"undefined\""; }));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  EXPECT_TRUE(app.webview("tab-1")->url().ends_with("/dashboard"));
}

// The runtime's clock stands still and the test moves it: the header's synchronisation, which
// replaces the stuck page, runs each time the loop's 400 ms are up on that clock.
TEST_F(Tabs, ATabStuckOnABlankPageGetsTheOfflinePage) {
  fw::rt::testing::use_adjustable_clock();
  start({"--hidden"});
  auto app = handle();
  const auto created = fw::rt::now();
  auto tab = create_tab(app, "about:blank");
  ASSERT_TRUE(tab);
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(tab->content->native()); }));
  ASSERT_TRUE(synchronise_headers_at(created + plan::OFFLINE_FALLBACK_DELAY - 1ms)) << "the loop did not run";
  EXPECT_EQ(tab->content->url(), "about:blank") << "not before four seconds";
  ASSERT_TRUE(synchronise_headers_at(created + plan::OFFLINE_FALLBACK_DELAY + kSyncPeriod));
  ASSERT_TRUE(pump_until([&] { return tab->content->url() != "about:blank"; }));
  EXPECT_EQ(tab->content->url(), "brannowick-shell://localhost/offline.html?retry=about%3Ablank");
  EXPECT_EQ(offline_page_address("https://x.example/a b?c=d&e"),
            "brannowick-shell://localhost/offline.html?retry=https%3A%2F%2Fx.example%2Fa+b%3Fc%3Dd%26e");
}

TEST_F(Tabs, FullScreenHidesTheHeaderAndRestoresIt) {
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto header = app.webview("header-1");
  auto content = app.webview("tab-1");
  GtkWidget* area = gtk_widget_get_parent(GTK_WIDGET(content->native()));  // below the menu bar
  gboolean handled = FALSE;
  g_signal_emit_by_name(content->native(), "enter-fullscreen", &handled);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(header->native())); }));
  ASSERT_TRUE(pump_until([&] {
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(GTK_WIDGET(content->native()), area, 0, 0, &x, &y);
    return y == 0;
  }));
  EXPECT_TRUE(platform::is_fullscreen("tab-1"));
  g_signal_emit_by_name(content->native(), "leave-fullscreen", &handled);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(header->native())); }));
  ASSERT_TRUE(pump_until([&] {
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(GTK_WIDGET(content->native()), area, 0, 0, &x, &y);
    return y == 38;
  }));
  EXPECT_FALSE(platform::is_fullscreen("tab-1"));
}

// The tray menu's native item with `label`, or null.
GtkMenuItem* native_tray_item(const fw::AppHandle& app, const std::string& label) {
  auto tray = fw::tray_by_id(app, kTrayIconId);
  if (!tray || !tray->native_menu()) return nullptr;
  GtkMenuItem* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(tray->native_menu()));
  for (GList* at = items; at && !found; at = at->next) {
    if (!GTK_IS_MENU_ITEM(at->data)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
    if (text && label == text) found = GTK_MENU_ITEM(at->data);
  }
  g_list_free(items);
  return found;
}

// Set once the shell has handled an activation of `item`: the shell's menu event is queued on
// the UI thread as the item is activated, so work queued right after the activation runs after
// the event.
std::shared_ptr<bool> when_handled(GtkMenuItem* item) {
  auto handled = std::make_shared<bool>(false);
  using Slot = std::shared_ptr<bool>;
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer slot) {
              **static_cast<Slot*>(slot) = true;
              return G_SOURCE_REMOVE;
            },
            new Slot(*static_cast<Slot*>(data)), [](gpointer slot) { delete static_cast<Slot*>(slot); });
      }),
      new Slot(handled), [](gpointer data, GClosure*) { delete static_cast<Slot*>(data); }, G_CONNECT_AFTER);
  return handled;
}

// A page in full screen stays so when the tab is brought to the front again, by the tray's
// "Open Brannowick" or by opening the address it shows: the header band stays hidden.
TEST_F(Tabs, BringingAFullScreenTabToTheFrontKeepsItsHeaderHidden) {
  service().on_get("/stage", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Stage</title><button id=full style='width:200px;height:80px' "
                         "onclick='document.documentElement.requestFullscreen()'>Full screen</button>",
                         "text/html");
  });
  start();
  auto app = handle();
  ASSERT_TRUE(testing::wait_for_page(app, "tab-1", "/dashboard"));
  app.webview("tab-1")->navigate(service().url("/stage"));
  ASSERT_TRUE(testing::wait_for_page(app, "tab-1", "/stage"));
  GtkWidget* header = GTK_WIDGET(app.webview("header-1")->native());
  ASSERT_TRUE(testing::click_element(app.webview("tab-1"), "#full"));
  ASSERT_TRUE(pump_until([&] { return platform::is_fullscreen("tab-1") && !gtk_widget_get_visible(header); }));

  auto tray = fw::tray_by_id(app, kTrayIconId);
  ASSERT_TRUE(tray);
  auto rows = menus_test::read_exported_menu(tray->menu_object_path());
  ASSERT_TRUE(rows);
  auto open = std::ranges::find(*rows, "Open Brannowick", &menus_test::ExportedRow::label);
  ASSERT_NE(open, rows->end());
  GtkMenuItem* open_item = native_tray_item(app, "Open Brannowick");
  ASSERT_TRUE(open_item);
  auto handled = when_handled(open_item);
  ASSERT_TRUE(menus_test::click_exported_row(tray->menu_object_path(), open->id));
  ASSERT_TRUE(pump_until([&] { return *handled; })) << "the click never reached the row";
  EXPECT_FALSE(gtk_widget_get_visible(header)) << "the tray row showed the header again";

  open_service_link(app, service().url("/stage"));
  ASSERT_TRUE(testing::run_ui_work_handed_over());
  EXPECT_FALSE(gtk_widget_get_visible(header)) << "opening the address showed the header again";
  EXPECT_TRUE(platform::is_fullscreen("tab-1"));
  EXPECT_EQ(app.windows().size(), 1u);
}

}  // namespace
}  // namespace shell
