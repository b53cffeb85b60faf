// Navigations a page starts itself, in the real engine: whatever way a service page sends its
// top-level document to an outside host, the outside page goes to the system browser once,
// never renders in the tab, and the tab keeps the page it was on. Frames cannot reach the
// system's handlers on their own.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cctype>
#include <cstdio>

#include "navigation_support.h"
#include "state/shell.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::serve_page;
using testing::wait_for_page;

class PageStartedNavigation : public testing::NavigationTest {
 protected:
  void SetUp() override {
    NavigationTest::SetUp();
    // The same stand-in under another name: loopback, but not a host that renders in a tab.
    serve_page(service(), "/foreign", "<!doctype html><title>Foreign page</title>");
    service().on_post("/foreign", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><title>Foreign page</title>", "text/html");
    });
  }

  std::string foreign(const std::string& tag) { return on_other_host("/foreign?via=" + tag); }

  fw::AppHandle start_on(const std::string& path) {
    start();
    auto app = handle();
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard")) << app.webview("tab-1")->url();
    if (path != "/dashboard") app.webview("tab-1")->navigate(service().url(path));
    EXPECT_TRUE(wait_for_page(app, "tab-1", path)) << app.webview("tab-1")->url();
    return app;
  }

  // The outside address reached the browser exactly once, and the view still shows its own
  // document: same address, same title, and the mark the test left in it. With no outside
  // address, the page marks that it tried to leave (window.tried).
  void expect_kept(const fw::AppHandle& app, const std::string& label, const std::string& path,
                   const std::string& title, const std::string& outside) {
    auto view = app.webview(label);
    ASSERT_TRUE(view);
    if (!outside.empty()) {
      EXPECT_TRUE(browser_.wait_for(outside));
    } else {
      EXPECT_TRUE(pump_until([&] { return evaluate(view, "window.tried === true") == "true"; }));
    }
    ASSERT_TRUE(testing::settle(view));
    ASSERT_TRUE(browser_.wait_until_written());
    EXPECT_TRUE(view->url().ends_with(path)) << view->url();
    EXPECT_EQ(view->title(), title);
    EXPECT_EQ(evaluate(view, "window.kept === true"), "true");
    EXPECT_EQ(std::ranges::count(browser_.opened(), outside), outside.empty() ? 0 : 1);
  }
};

TEST_F(PageStartedNavigation, EveryWayAPageLeavesForAnOutsideHostIsHandedOutAndTheTabStays) {
  struct Case {
    std::string name;
    std::string title;
    std::string body;  // FOREIGN stands for the outside address
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Case> cases = {
      {"script", "Script", "<script>setTimeout(() => { location.href = 'FOREIGN'; }, 300)</script>", {}},
      {"form", "Form",
       "<form id=f method=post action='FOREIGN'><input name=a value=1></form>"
       "<script>setTimeout(() => document.getElementById('f').submit(), 300)</script>",
       {}},
      {"meta", "Meta", "<meta http-equiv=refresh content='1;url=FOREIGN'>", {}},
      {"header", "Header", "", {{"Refresh", "1; url=FOREIGN"}}},
      {"top-link", "Top link",
       "<a id=go href='FOREIGN' target=_top>go</a><script>setTimeout(() => document.getElementById('go').click(), 300)"
       "</script>",
       {}},
  };
  auto app = start_on("/dashboard");
  // Each case in a tab of its own: a page's hand-offs without the user's press are limited per
  // tab, and five pages in a row in one tab would meet that limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outside = foreign(c.name);
    auto fill = [&](std::string text) {
      for (auto at = text.find("FOREIGN"); at != std::string::npos; at = text.find("FOREIGN")) {
        text.replace(at, 7, outside);
      }
      return text;
    };
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : c.headers) headers.emplace_back(name, fill(value));
    const std::string path = "/leaves-by-" + c.name;
    serve_page(service(), path,
               "<!doctype html><title>" + c.title + "</title><script>window.kept = true</script>" + fill(c.body), headers);
    auto tab = create_tab(app, service().url(path));
    ASSERT_TRUE(tab) << tab.error();
    const std::string label = tab->content->label();
    ASSERT_TRUE(wait_for_page(app, label, path));
    expect_kept(app, label, path, c.title, outside);
  }
  EXPECT_EQ(app.windows().size(), 1 + cases.size()) << "no window but the tabs";
}

TEST_F(PageStartedNavigation, AClickIntoTheTopFrameFromAnIframeAndAnOpenerMovingItsPopupAreHandedOut) {
  const std::string from_frame = foreign("frame");
  serve_page(service(), "/top-link-frame",
             "<!doctype html><body style='margin:0'><a href='" + from_frame +
           "' target=_top style='display:block;width:100vw;height:100vh'>out</a>");
  serve_page(service(), "/framed",
             "<!doctype html><title>Framed</title><script>window.kept = true</script>"
             "<iframe id=frame src='/top-link-frame' style='width:300px;height:150px;border:0'></iframe>"
             "<button id=open onclick=\"window.child = window.open('/kept', '', 'width=300,height=200')\">open</button>");
  serve_page(service(), "/kept", "<!doctype html><title>Kept</title><script>window.kept = true</script>");
  auto app = start_on("/framed");
  auto tab = app.webview("tab-1");
  ASSERT_TRUE(pump_until([&] {
    return evaluate(tab, "document.getElementById('frame').contentDocument.readyState") == "\"complete\"";
  }));
  ASSERT_TRUE(click_element(tab, "#frame"));
  expect_kept(app, "tab-1", "/framed", "Framed", from_frame);

  ASSERT_TRUE(click_element(tab, "#open"));
  ASSERT_TRUE(wait_for_page(app, "popup-2", "/kept"));
  const std::string from_opener = foreign("opener");
  evaluate(tab, "window.child.location = '" + from_opener + "'; true");
  expect_kept(app, "popup-2", "/kept", "Kept", from_opener);
}

TEST_F(PageStartedNavigation, ATopLevelBlobDocumentIsRefusedAndTheTabStays) {
  serve_page(service(), "/blob",
             "<!doctype html><title>Blob</title><script>window.kept = true; setTimeout(() => { location.href = "
             "URL.createObjectURL(new Blob(['<title>From a blob</title>'], {type: 'text/html'})); window.tried = true; }, 300)"
             "</script>");
  auto app = start_on("/blob");
  expect_kept(app, "tab-1", "/blob", "Blob", "");
}

// A tab with a page of its own stays on it, however much history lies behind it.
TEST_F(PageStartedNavigation, ARefusedLoadLeavesTheTabOnItsOwnPage) {
  std::string to;
  for (char c : foreign("redirect")) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      to += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      to += escaped;
    }
  }
  serve_page(service(), "/going",
             "<!doctype html><title>Going</title><script>window.kept = true; setTimeout(() => { location.href = "
             "'/redirect?to=" + to + "'; }, 300)</script>");
  auto app = start_on("/titled");
  app.webview("tab-1")->navigate(service().url("/going"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/going"));
  expect_kept(app, "tab-1", "/going", "Going", foreign("redirect"));
  EXPECT_TRUE(app.webview("tab-1")->can_go_back());
}

// A frame, cross-origin and sandboxed or not, that sends itself to a mail, telephone or SMS
// address reaches no system handler; the user's own click in a frame does.
TEST_F(PageStartedNavigation, OnlyAUsersClickTakesAFrameToTheSystemsHandlers) {
  const std::string other = on_other_host("/self-sending-frame");
  serve_page(service(), "/self-sending-frame",
             "<!doctype html><script>let n = 0; const go = () => { location.href = ['mailto:frame@elsewhere.example', "
             "'tel:+15550100', 'sms:+15550100'][n % 3]; if (++n < 9) setTimeout(go, 100); else parent.postMessage('sent-all', '*'); }; go();</script>");
  serve_page(service(), "/mail-frame",
             "<!doctype html><body style='margin:0'><a href='mailto:clicked@elsewhere.example' "
             "style='display:block;width:100vw;height:100vh'>mail</a>");
  serve_page(service(), "/frames",
             "<!doctype html><title>Frames</title><script>window.kept = true; window.sentAll = 0; "
             "addEventListener('message', (e) => { if (e.data === 'sent-all') sentAll++; });</script>"
             "<iframe src='" + other + "'></iframe><iframe sandbox='allow-scripts' src='" + other + "'></iframe>"
             "<iframe src='/self-sending-frame'></iframe>"
             "<iframe id=mail src='/mail-frame' style='width:300px;height:150px;border:0'></iframe>");
  auto app = start_on("/frames");
  // The three frames that send themselves have made all their attempts.
  ASSERT_TRUE(pump_until([&] { return evaluate(app.webview("tab-1"), "sentAll") == "3"; }))
      << evaluate(app.webview("tab-1"), "sentAll").value_or("?");
  ASSERT_TRUE(testing::settle(app.webview("tab-1")));
  ASSERT_TRUE(browser_.wait_until_written());
  EXPECT_TRUE(browser_.opened().empty()) << browser_.opened().front();
  ASSERT_TRUE(click_element(app.webview("tab-1"), "#mail"));
  expect_kept(app, "tab-1", "/frames", "Frames", "mailto:clicked@elsewhere.example");
  EXPECT_EQ(browser_.opened().size(), 1u);
}

}  // namespace
}  // namespace shell
