// Windows whose document has no address of its own, in the real engine: a blank window that an
// outside frame opens and writes into never appears as a shell window; one the service's own
// page writes into does; a blank page an outside frame sends the tab to is left at once.
#include <gtest/gtest.h>

#include <httplib.h>

#include "navigation_support.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::serve_page;
using testing::wait_for_page;

// A click anywhere in the frame opens a window with `open_call`'s arguments and writes a
// look-alike sign-in form into it; the frame tells its parent whether the window is open.
std::string writing_frame(const std::string& open_arguments) {
  return testing::clickable_frame(
      "  const w = window.open(" + open_arguments + ");"
      "  if (!w) { parent.postMessage('refused', '*'); return; }"
      "  w.document.write('<title>Brannowick</title><form><input name=user><input type=password name=pass></form>');"
      "  w.document.close();"
      "  const tell = () => { parent.postMessage(w.closed ? 'closed' : 'open', '*'); if (!w.closed) setTimeout(tell, 50); };"
      "  tell();");
}

class BlankWindow : public testing::NavigationTest {
 protected:
  // Shows a service page holding one frame at `frame_address` in tab-1, starting the shell the
  // first time; the frame's reports land in window.reports.
  fw::AppHandle show_framed(const std::string& frame_address) {
    const std::string path = "/framed-" + std::to_string(++pages_);
    serve_page(service(), path,
               "<!doctype html><title>Framed</title><script>window.kept = true; window.reports = [];"
               "addEventListener('message', (e) => reports.push(e.data));</script>"
               "<iframe id=frame src='" + frame_address + "' style='width:300px;height:150px;border:0'></iframe>");
    if (pages_ == 1) {
      start();
      EXPECT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
    }
    auto app = handle();
    auto tab = app.webview("tab-1");
    tab->navigate(service().url(path));
    EXPECT_TRUE(wait_for_page(app, "tab-1", path));
    EXPECT_TRUE(pump_until([&] {
      return evaluate(tab, "performance.getEntriesByType('resource').some((e) => e.initiatorType === 'iframe' && "
                           "e.responseEnd > 0)") == "true";
    }));
    return app;
  }

  int pages_ = 0;
};

TEST_F(BlankWindow, AnOutsideFramesWrittenBlankWindowNeverAppears) {
  const struct {
    const char* name;
    const char* arguments;
  } cases[] = {
      {"a tab", "'about:blank'"},
      {"no address", "''"},
      {"a sized popup", "'about:blank', '', 'width=400,height=300'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/writing-frame-") + std::to_string(&c - cases);
    serve_page(service(), path, writing_frame(c.arguments));
    auto app = show_framed(on_other_host(path));
    auto tab = app.webview("tab-1");
    ASSERT_TRUE(click_element(tab, "#frame"));
    // The frame's window is closed: the shell dropped it.
    EXPECT_TRUE(pump_until([&] { return evaluate(tab, "reports.includes('closed') || reports.includes('refused')") == "true"; }))
        << evaluate(tab, "JSON.stringify(reports)").value_or("?");
    EXPECT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(evaluate(tab, "window.kept"), "true");
    EXPECT_TRUE(browser_.opened().empty());
  }
}

// The same writing, done by the service's own page, opens its window: the check is by origin.
TEST_F(BlankWindow, TheServicesOwnWrittenBlankWindowOpens) {
  serve_page(service(), "/writing-frame", writing_frame("'about:blank'"));
  auto app = show_framed(service().url("/writing-frame"));
  auto tab = app.webview("tab-1");
  ASSERT_TRUE(click_element(tab, "#frame"));
  ASSERT_TRUE(pump_until([&] { return app.window("tab-2") != nullptr; }));
  auto written = app.webview("tab-2");
  ASSERT_TRUE(written);
  EXPECT_TRUE(pump_until([&] { return written->title() == "Brannowick"; })) << written->title();
  // Whatever the shell makes of the written window has been done once the pages' process has
  // answered and the UI thread has run what it was handed; a report the frame sends after that
  // still finds its window open.
  ASSERT_TRUE(testing::settle(written));
  ASSERT_TRUE(testing::settle(tab));
  EXPECT_EQ(evaluate(tab, "reports.splice(0).includes('closed')"), "false");
  ASSERT_TRUE(pump_until([&] { return evaluate(tab, "reports.length > 0") == "true"; })) << "the frame stopped reporting";
  EXPECT_EQ(evaluate(tab, "reports[0]"), "\"open\"");
  EXPECT_TRUE(app.window("tab-2"));
}

// A click in an outside frame sends the top frame to a blank page, which then belongs to the
// outside origin: the tab goes back to the service's page.
TEST_F(BlankWindow, ABlankPageOfAnOutsideOriginIsLeft) {
  serve_page(service(), "/blank-link-frame",
             "<!doctype html><body style='margin:0'><a href='about:blank' target=_top "
             "style='display:block;width:100vw;height:100vh'>blank</a>");
  auto app = show_framed(on_other_host("/blank-link-frame"));
  auto tab = app.webview("tab-1");
  std::vector<std::string> committed;
  g_signal_connect(tab->native(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<std::vector<std::string>*>(data)->push_back(webkit_web_view_get_uri(view));
                   }),
                   &committed);
  ASSERT_TRUE(click_element(tab, "#frame"));
  ASSERT_TRUE(pump_until([&] { return std::ranges::count(committed, "about:blank") > 0; }))
      << "the click did not leave the page";
  ASSERT_TRUE(pump_until([&] { return tab->url().ends_with("/framed-1"); }));
  EXPECT_TRUE(wait_for_page(app, "tab-1", "/framed-1"));
  EXPECT_EQ(app.windows().size(), 1u);
}

}  // namespace
}  // namespace shell
