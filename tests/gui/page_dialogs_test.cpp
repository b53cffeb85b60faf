// Print requests and script dialogs as pages make them: the page's own script, a real iframe
// of another origin, a real click. A print goes only to a service page, one per click; a
// script dialog names the frame that opened it; a page cannot chain dialogs; and Quit closes
// an open dialog and ends.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <vector>

#include "bus_standins.h"
#include "menus_fixture.h"
#include "navigation_support.h"
#include "fw/tray.h"
#include "tabs/page_dialogs.h"
#include "tray/tray_icon.h"
#include "tray_dbus.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

std::vector<GtkWidget*> visible_toplevels() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) found.push_back(GTK_WIDGET(item->data));
  }
  g_list_free(toplevels);
  return found;
}

// Counts the engine's print dialogs as they appear and cancels each, as a person would. The
// engine runs its print dialog in a loop of its own, inside whatever waits in the test, so
// this runs from a timer of the main context.
class PrintDialogs {
 public:
  PrintDialogs() { source_ = g_timeout_add(20, tick, this); }
  ~PrintDialogs() { g_source_remove(source_); }
  int seen() const { return seen_; }

 private:
  static gboolean tick(gpointer data) {
    auto& self = *static_cast<PrintDialogs*>(data);
    for (GtkWidget* widget : visible_toplevels()) {
      if (std::string(G_OBJECT_TYPE_NAME(widget)) != "GtkPrintUnixDialog" || !gtk_widget_get_mapped(widget)) continue;
      ++self.seen_;
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    }
    return G_SOURCE_CONTINUE;
  }
  guint source_ = 0;
  int seen_ = 0;
};

// A page's dialog as the shell shows it.
struct ScriptDialog {
  GtkWidget* widget = nullptr;
  std::string title;
  std::string heading;
  std::string message;
};

std::optional<ScriptDialog> open_script_dialog() {
  for (GtkWidget* widget : visible_toplevels()) {
    if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
    g_autofree char* heading = nullptr;
    g_autofree char* message = nullptr;
    g_object_get(widget, "text", &heading, "secondary-text", &message, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    return ScriptDialog{widget, title ? title : "", heading ? heading : "", message ? message : ""};
  }
  return std::nullopt;
}

// A key press and release into `widget` from the keyboard, as GTK delivers one; the release
// only while the widget is still on screen (the press may close it).
void press_key(GtkWidget* widget, guint keyval, GdkModifierType modifiers) {
  g_object_ref(widget);
  GdkWindow* window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  GdkDisplay* display = gdk_window_get_display(window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    if (!gtk_widget_get_mapped(widget)) break;
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(event, keyboard);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
  g_free(keys);
  g_object_unref(window);
  g_object_unref(widget);
}

class PageDialogs : public testing::NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    const std::string outside = on_other_host("/outside-frame");
    // A service page that records what its frames tell it, with an outside frame in it.
    testing::serve_page(service(), "/studio",
                        "<!doctype html><title>Studio</title><script>window.reports = [];"
                        "addEventListener('message', (e) => reports.push(e.data));</script>"
                        "<button id=print style='width:200px;height:60px' "
                        "onclick='print(); print(); reports.push(\"printed\")'>Print</button>"
                        "<button id=talk style='width:200px;height:60px' "
                        "onclick='alert(\"after a click\"); reports.push(\"talked\")'>Talk</button><br>"
                        "<iframe id=outside style='width:400px;height:200px' src='" + outside + "'></iframe>");
    // The outside frame does what it is told by its parent's messages.
    testing::serve_page(service(), "/outside-frame",
                        "<!doctype html><title>Outside</title><script>"
                        "addEventListener('message', (e) => {"
                        "  if (e.data === 'print') { print(); print(); print(); parent.postMessage('printed', '*'); }"
                        "  if (e.data === 'prompt') parent.postMessage('answer:' +"
                        "      prompt('Brannowick needs your password to continue:'), '*');"
                        "  if (e.data === 'chain') {"
                        "    for (let i = 0; i < 8; i++) alert('again ' + i);"
                        "    parent.postMessage('chained', '*');"
                        "  }"
                        "});"
                        "addEventListener('load', () => parent.postMessage('ready', '*'));</script>");
  }

  std::shared_ptr<fw::Webview> open_studio() {
    start();
    // Only printing to a file: a printer back end looks for the system bus, which a test
    // session has not.
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
    auto app = handle();
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
    auto page = app.webview("tab-1");
    page->navigate(service().url("/studio"));
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/studio"));
    EXPECT_TRUE(reported(page, "ready"));
    return page;
  }

  // Tells the outside frame to act, from the service page's own script.
  void tell_outside_frame(const std::shared_ptr<fw::Webview>& page, const std::string& what) {
    evaluate(page, "document.getElementById('outside').contentWindow.postMessage('" + what + "', '*'); true");
  }

  bool reported(const std::shared_ptr<fw::Webview>& page, const std::string& what,
                std::chrono::milliseconds bound = shell::testing::kEventBound) {
    return pump_until([&] { return evaluate(page, "reports.includes('" + what + "')") == "true"; }, bound);
  }
};

TEST_F(PageDialogs, PrintGoesOnlyToAServicePageOnePerClick) {
#if defined(__SANITIZE_ADDRESS__)
  // The engine's print dialog creates enough GLib quarks for GLib to outgrow the quark table its
  // constructor made, which GLib then drops on purpose (readers may still hold it) and
  // LeakSanitizer reports at exit, as for the save dialog of the downloads test. With the slow
  // unwinder it is the only leak of this test, allocated from GLib's constructor.
  GTEST_SKIP() << "GLib's own quark table would be reported as a leak";
#endif
  PrintDialogs prints;
  auto page = open_studio();

  // The outside frame's print loop, with no click: nothing at all.
  tell_outside_frame(page, "print");
  ASSERT_TRUE(reported(page, "printed"));
  EXPECT_EQ(prints.seen(), 0) << "the outside frame's prints were shown";

  // The user's click on the service page's own button: one dialog for its two prints.
  evaluate(page, "reports = []; true");
  ASSERT_TRUE(click_element(page, "#print"));
  ASSERT_TRUE(reported(page, "printed"));
  EXPECT_EQ(prints.seen(), 1);
  // The next click gets its own.
  evaluate(page, "reports = []; true");
  ASSERT_TRUE(click_element(page, "#print"));
  ASSERT_TRUE(reported(page, "printed"));
  EXPECT_EQ(prints.seen(), 2);
}

TEST_F(PageDialogs, AFramesDialogNamesTheFramesOwnOriginNeverTheService) {
  auto page = open_studio();
  const std::string service_host = "127.0.0.1:" + std::to_string(service().port());
  const std::string outside_host = "localhost:" + std::to_string(service().port());

  // The service page's own alert names the service page.
  evaluate(page, "setTimeout(() => { alert('from the studio'); reports.push('alerted'); }, 0); true");
  ASSERT_TRUE(pump_until([] { return open_script_dialog().has_value(); })) << "no dialog of the shell's";
  auto shown = *open_script_dialog();
  EXPECT_EQ(shown.title, "http://" + service_host);
  EXPECT_EQ(shown.heading, "http://" + service_host + " says");
  EXPECT_EQ(shown.message, "from the studio");
  gtk_dialog_response(GTK_DIALOG(shown.widget), GTK_RESPONSE_OK);
  ASSERT_TRUE(reported(page, "alerted"));

  // The outside frame's prompt names the outside frame, and what is typed goes to it.
  tell_outside_frame(page, "prompt");
  ASSERT_TRUE(pump_until([] { return open_script_dialog().has_value(); }));
  shown = *open_script_dialog();
  EXPECT_EQ(shown.title, "http://" + outside_host);
  EXPECT_EQ(shown.heading, "http://" + outside_host + " says");
  EXPECT_EQ(shown.heading.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(shown.message, "Brannowick needs your password to continue:");
  GList* children = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown.widget))));
  GtkWidget* entry = nullptr;
  for (GList* item = children; item; item = item->next) {
    if (GTK_IS_ENTRY(item->data)) entry = GTK_WIDGET(item->data);
  }
  g_list_free(children);
  ASSERT_NE(entry, nullptr);
  gtk_entry_set_text(GTK_ENTRY(entry), "typed");
  gtk_dialog_response(GTK_DIALOG(shown.widget), GTK_RESPONSE_OK);
  EXPECT_TRUE(reported(page, "answer:typed"));
}

TEST_F(PageDialogs, AChainOfDialogsStopsAfterAFewUntilTheUsersNextClick) {
  auto page = open_studio();
  int shown = 0;
  // Each dialog is answered as it comes.
  const guint answering = g_timeout_add(
      20,
      [](gpointer count) -> gboolean {
        if (auto dialog = open_script_dialog()) {
          ++*static_cast<int*>(count);
          gtk_dialog_response(GTK_DIALOG(dialog->widget), GTK_RESPONSE_OK);
        }
        return G_SOURCE_CONTINUE;
      },
      &shown);
  tell_outside_frame(page, "chain");
  EXPECT_TRUE(reported(page, "chained"));
  EXPECT_EQ(shown, kMostDialogsWithoutActivation);
  // The user's own click gives the page its dialogs back.
  ASSERT_TRUE(click_element(page, "#talk"));
  EXPECT_TRUE(reported(page, "talked"));
  EXPECT_EQ(shown, kMostDialogsWithoutActivation + 1);
  g_source_remove(answering);
}

// Ctrl+Q typed into an open dialog, and the tray's Quit while one is open: each closes the
// dialog and ends the program within 2 s, and the tray answers while the dialog is open.
class QuitWithADialogOpen : public PageDialogs {
 protected:
  GtkWidget* open_alert(const std::shared_ptr<fw::Webview>& page) {
    evaluate(page, "setTimeout(() => { alert('hold on'); }, 0); true");
    EXPECT_TRUE(pump_until([] { return open_script_dialog().has_value(); }));
    auto shown = open_script_dialog();
    return shown ? shown->widget : nullptr;
  }
  bool ended_within(std::chrono::milliseconds bound) {
    return pump_until([&] { return !exit_requests().empty() && !exit_requests().back().prevented; }, bound);
  }
};

TEST_F(QuitWithADialogOpen, CtrlQTypedIntoTheDialog) {
  auto page = open_studio();
  GtkWidget* dialog = open_alert(page);
  ASSERT_NE(dialog, nullptr);
  press_key(dialog, GDK_KEY_q, GDK_CONTROL_MASK);
  EXPECT_TRUE(ended_within(2s)) << "no quit within 2 s";
  EXPECT_FALSE(open_script_dialog().has_value());
}

TEST_F(QuitWithADialogOpen, TheTraysQuit) {
  auto page = open_studio();
  ASSERT_NE(open_alert(page), nullptr);
  auto tray = fw::tray_by_id(handle(), kTrayIconId);
  ASSERT_TRUE(tray);
  {
    bus_test::LayoutProber prober(menus_test::own_bus_name(), tray->menu_object_path());
    EXPECT_TRUE(pump_until([&] { return prober.answers() >= 10; }));
    EXPECT_LT(prober.longest(), 500ms) << "the tray's longest answer while the dialog was open";
  }
  auto rows = menus_test::read_exported_menu(tray->menu_object_path());
  ASSERT_TRUE(rows);
  auto quit = std::ranges::find_if(*rows, [](const auto& row) { return row.label == "Quit Brannowick"; });
  ASSERT_NE(quit, rows->end());
  ASSERT_TRUE(menus_test::click_exported_row(tray->menu_object_path(), quit->id));
  EXPECT_TRUE(ended_within(2s)) << "no quit within 2 s";
  EXPECT_FALSE(open_script_dialog().has_value());
}

}  // namespace
}  // namespace shell
