// A page that takes the screen or the pointer after a real click: the tab window shows a native
// notice over the page naming the host and Esc, and Esc really gives the screen or the pointer
// back.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <vector>

#include "fw/runtime.h"
#include "menus_fixture.h"
#include "navigation_support.h"
#include "tabs/takeover_notice.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

void collect(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  found.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer list) { collect(child, *static_cast<std::vector<GtkWidget*>*>(list)); },
        &found);
  }
}

// The notice as the window holds it: a label on screen, and whether it lies above the page's
// webview in the overlay that holds both.
struct Shown {
  std::string text;
  bool above_page = false;
};

std::optional<Shown> notice_over(const fw::Webview& page, GtkWindow* window) {
  std::vector<GtkWidget*> widgets;
  collect(GTK_WIDGET(window), widgets);
  for (GtkWidget* widget : widgets) {
    if (!GTK_IS_LABEL(widget) || std::string(gtk_widget_get_name(widget)) != "fw-window-notice") continue;
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return std::nullopt;
    GtkWidget* overlay = gtk_widget_get_parent(widget);
    std::vector<GtkWidget*> stacked;
    gtk_container_forall(GTK_CONTAINER(overlay), [](GtkWidget* child, gpointer list) {
      static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
    }, &stacked);
    const auto notice_at = std::ranges::find(stacked, widget);
    const auto page_at = std::ranges::find(stacked, GTK_WIDGET(page.native()));
    return Shown{gtk_label_get_text(GTK_LABEL(widget)), page_at < notice_at};
  }
  return std::nullopt;
}

// A real Escape key press and release, from the keyboard, into the page's webview.
void press_escape(const fw::Webview& page) {
  GtkWidget* widget = GTK_WIDGET(page.native());
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window)));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    event->key.hardware_keycode = 9;  // Escape on a PC keyboard under X
    gdk_event_set_device(event, keyboard);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    testing::pump_for(30ms);
  }
}

class TakeoverNotice : public testing::NavigationTest {
 protected:
  // The engine grants the pointer only to a focused window: no window of a test running beside
  // this one may take the focus.
  void SetUp() override {
    ASSERT_TRUE(menus_test::start_private_display());
    NavigationTest::SetUp();
  }
};

TEST_F(TakeoverNotice, FullScreenAndPointerLockShowANoticeNamingTheHostAndEscGivesThemBack) {
  service().on_get("/stage", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><title>Stage</title>"
                         "<button id=full style='width:200px;height:80px' "
                         "onclick='document.documentElement.requestFullscreen()'>Full screen</button>"
                         "<button id=lock style='width:200px;height:80px' "
                         "onclick='document.body.requestPointerLock()'>Lock</button>",
                         "text/html");
  });
  // The notice's time runs on the runtime's clock, which stands still until the test moves it.
  fw::rt::testing::use_adjustable_clock();
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto page = app.webview("tab-1");
  page->navigate(service().url("/stage"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/stage"));
  GtkWindow* window = app.window("tab-1")->native();
  ASSERT_FALSE(notice_over(*page, window)) << "no notice before";

  const struct {
    const char* button;
    const char* taken;  // the page's own view of it
    const char* notice;
  } cases[] = {
      {"#full", "document.fullscreenElement !== null",
       "127.0.0.1 is now full screen. Press Esc to leave full screen."},
      {"#lock", "document.pointerLockElement !== null", "127.0.0.1 has hidden your pointer. Press Esc to get it back."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(click_element(page, c.button));
    ASSERT_TRUE(pump_until([&] { return evaluate(page, c.taken) == "true"; })) << "the page took it";
    ASSERT_TRUE(pump_until([&] { return notice_over(*page, window).has_value(); }));
    const auto goes_at = fw::rt::now() + kTakeoverNoticeTime;
    const Shown shown = *notice_over(*page, window);
    EXPECT_EQ(shown.text, c.notice);
    EXPECT_TRUE(shown.above_page);
    press_escape(*page);
    EXPECT_TRUE(pump_until([&] { return evaluate(page, c.taken) == "false"; })) << "Esc gave it back";
    // The notice goes by itself, once its time is up.
    ASSERT_TRUE(fw::rt::testing::sleep_set_until(goes_at));
    ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(kTakeoverNoticeTime - 1ms));
    ASSERT_TRUE(testing::run_ui_work_handed_over());
    EXPECT_TRUE(notice_over(*page, window)) << "gone before its time";
    fw::rt::testing::advance_clock(1ms);
    EXPECT_TRUE(pump_until([&] { return !notice_over(*page, window); }));
  }
}

// An outside frame inside a service page that asks after the user's real click on it gets
// neither the pointer nor the service's storage, and no notice names the service for it.
TEST_F(TakeoverNotice, AnOutsideFrameGetsNeitherThePointerNorStorageAccessAndIsNamedNowhere) {
  const std::string outside = on_other_host("/asking-frame");
  testing::serve_page(service(), "/host-page",
                      "<!doctype html><title>Host</title><script>window.reports = [];"
                      "addEventListener('message', (e) => reports.push(e.data));</script>"
                      "<iframe id=outside style='width:400px;height:300px' src='" + outside + "'></iframe>"
                      "<button id=own style='width:200px;height:60px' "
                      "onclick='document.body.requestPointerLock()'>Lock</button>");
  // Both requests come of the user's click on the frame's own button.
  testing::serve_page(service(), "/asking-frame",
                      "<!doctype html><title>Asking</title><style>body{margin:0}</style>"
                      "<button id=ask style='position:absolute;left:0;top:0;width:100%;height:100%'>Ask</button><script>"
                      "const tell = (what) => parent.postMessage(what, '*');"
                      "document.addEventListener('pointerlockchange', () =>"
                      "  tell(document.pointerLockElement ? 'pointer:granted' : 'pointer:released'));"
                      "document.addEventListener('pointerlockerror', () => tell('pointer:refused'));"
                      "document.getElementById('ask').addEventListener('click', () => {"
                      "  const locked = document.body.requestPointerLock();"
                      "  if (locked && locked.catch) locked.catch(() => {});"
                      "  document.requestStorageAccess().then(() => tell('storage:granted'),"
                      "                                      (e) => tell('storage:refused'));"
                      "});"
                      "addEventListener('load', () => tell('ready'));</script>");
  start();
  auto app = handle();
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/dashboard"));
  auto page = app.webview("tab-1");
  page->navigate(service().url("/host-page"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/host-page"));
  auto reported = [&](const std::string& what) { return evaluate(page, "reports.includes('" + what + "')") == "true"; };
  ASSERT_TRUE(pump_until([&] { return reported("ready"); }));
  GtkWindow* window = app.window("tab-1")->native();

  ASSERT_TRUE(click_element(page, "#outside"));
  ASSERT_TRUE(pump_until([&] { return reported("pointer:refused") || reported("pointer:granted"); }));
  EXPECT_TRUE(reported("pointer:refused"));
  EXPECT_FALSE(notice_over(*page, window)) << "a notice for the frame's request";
  ASSERT_TRUE(pump_until([&] { return reported("storage:refused") || reported("storage:granted"); }));
  EXPECT_TRUE(reported("storage:refused"));

  // The service page's own request after a click: granted, and its notice names it. It also
  // shows that a notice for the frame would have been up by now.
  ASSERT_TRUE(click_element(page, "#own"));
  ASSERT_TRUE(pump_until([&] { return evaluate(page, "document.pointerLockElement !== null") == "true"; }));
  ASSERT_TRUE(pump_until([&] { return notice_over(*page, window).has_value(); }));
  EXPECT_EQ(notice_over(*page, window)->text, "127.0.0.1 has hidden your pointer. Press Esc to get it back.");
  EXPECT_FALSE(reported("pointer:granted")) << "the frame's request was granted later";
}

}  // namespace
}  // namespace shell
