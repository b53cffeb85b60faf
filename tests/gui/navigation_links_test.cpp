// Links, new windows and popups of content webviews, in the real engine against the stand-in
// service, with a system browser of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "navigation_support.h"
#include "state/shell.h"
#include "navigation/link_router.h"
#include "navigation/navigation.h"
#include "tabs/tabs.h"
#include "urls/urls.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::wait_for_page;

class NavigationLinks : public testing::NavigationTest {
 protected:
  fw::AppHandle start_on(const std::string& path) {
    start();
    auto app = handle();
    EXPECT_TRUE(pump_until([&] { return app.window("tab-1") && app.window("tab-1")->is_visible(); }));
    EXPECT_TRUE(wait_for_page(app, "tab-1", "/dashboard")) << app.webview("tab-1")->url();
    if (path != "/dashboard") app.webview("tab-1")->navigate(service().url(path));
    EXPECT_TRUE(wait_for_page(app, "tab-1", path)) << app.webview("tab-1")->url();
    return app;
  }
  std::string tab_url(const std::string& label) {
    auto tabs = lock_tabs_state(get_shell_state(handle()));
    const TabRecord* record = find_tab(*tabs, label);
    return record ? record->url : "";
  }
};

TEST_F(NavigationLinks, PlainClickOnForeignLinkGoesToTheSystemBrowserAndTheTabStays) {
  auto app = start_on("/dashboard");
  auto tab = app.webview("tab-1");
  ASSERT_TRUE(click_element(tab, "#foreign"));
  EXPECT_TRUE(browser_.wait_for("https://elsewhere.example/gallery"));
  ASSERT_TRUE(testing::settle(tab));
  EXPECT_TRUE(tab->url().ends_with("/dashboard")) << tab->url();
  EXPECT_EQ(app.windows().size(), 1u);
}

// Without a GPU the shell turns the toolkit's GL and the engine's compositing off through two
// variables of its environment. The engine's processes start with them; the user's browser
// starts with the environment it would have without the shell.
TEST_F(NavigationLinks, TheSystemBrowserStartsWithoutTheShellsRenderingVariables) {
  const std::vector<std::string> variables{"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE"};
  for (const auto& name : variables) {
    if (std::getenv(name.c_str())) GTEST_SKIP() << name << " is set where the test runs";
  }
  std::error_code no_folder;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", no_folder)) {
    if (entry.path().filename().string().starts_with("renderD")) GTEST_SKIP() << "this machine has a GPU";
  }
  auto app = start_on("/dashboard");
  auto holds = [](const std::vector<std::string>& environment, const std::string& name) {
    return std::ranges::any_of(environment, [&](const std::string& entry) { return entry.starts_with(name + "="); });
  };
  bool engine_checked = false;
  for (const auto& child : testing::live_children()) {
    if (child.command != "WebKitWebProces") continue;
    std::ifstream in("/proc/" + std::to_string(child.pid) + "/environ");
    std::vector<std::string> environment;
    for (std::string entry; std::getline(in, entry, '\0');) environment.push_back(entry);
    for (const auto& name : variables) EXPECT_TRUE(holds(environment, name)) << name << " in a web process";
    engine_checked = true;
  }
  EXPECT_TRUE(engine_checked);

  ASSERT_TRUE(click_element(app.webview("tab-1"), "#foreign"));
  ASSERT_TRUE(browser_.wait_for("https://elsewhere.example/gallery"));
  const auto environment = browser_.environment();
  ASSERT_TRUE(holds(environment, "HOME"));
  for (const auto& name : variables) EXPECT_FALSE(holds(environment, name)) << name << " in the browser";
}

TEST_F(NavigationLinks, WindowOpenWithASizeOpensAPopupThatTalksToItsOpenerAndClosesItself) {
  auto app = start_on("/popup-opener");
  auto opener = app.webview("tab-1");
  bool popup_seen = false;
  std::string popup_page;
  int popup_width = 0, popup_height = 0;
  ASSERT_TRUE(click_element(opener, "#open"));
  EXPECT_TRUE(pump_until([&] {
    if (auto popup = app.window("popup-2")) {
      popup_seen = true;
      if (auto view = app.webview("popup-2")) {
        popup_page = view->url();
        // The page asked for the size of its viewport: the popup's webview, below any menu bar.
        popup_width = gtk_widget_get_allocated_width(GTK_WIDGET(view->native()));
        popup_height = gtk_widget_get_allocated_height(GTK_WIDGET(view->native()));
      }
    }
    return opener->title() == "Child said: hello from the child";
  })) << "popup seen: " << popup_seen << " at " << popup_page << ", opener title: " << opener->title();
  EXPECT_TRUE(popup_seen);
  EXPECT_EQ(popup_width, 420);
  EXPECT_EQ(popup_height, 300);
  // The child closes itself after a moment.
  EXPECT_TRUE(pump_until([&] { return !app.window("popup-2"); }));
  EXPECT_EQ(app.windows().size(), 1u);
  // Tabs and popups count from one counter.
  auto tab = create_tab(app, service().url("/titled"));
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->window->label(), "tab-3");
}

// However large and wherever a page asks for its popup, the window fits the screen's work
// area (the whole 1280 x 1024 screen under the test's X server, which has no panels).
TEST_F(NavigationLinks, APopupAskedTooLargeOrOffScreenFitsTheWorkArea) {
  service().on_get("/asks-too-much", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"html(<!doctype html><title>Too much</title>
<button id="huge" onclick="window.open('/titled', '', 'width=100000,height=100000,left=-50000,top=-50000')">huge</button>
<button id="far" onclick="window.open('/titled', '', 'width=300,height=200,left=90000,top=90000')">far</button>)html",
                         "text/html");
  });
  auto app = start_on("/asks-too-much");
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  const struct {
    const char* button;
    const char* popup;
    int height;  // the most content height expected
  } cases[] = {
      {"#huge", "popup-2", area.height},
      {"#far", "popup-3", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(click_element(app.webview("tab-1"), c.button));
    ASSERT_TRUE(wait_for_page(app, c.popup, "/titled"));
    GtkWindow* native = app.window(c.popup)->native();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(pump_until([&] {
      gtk_window_get_position(native, &x, &y);
      gtk_window_get_size(native, &width, &height);
      return gtk_widget_get_mapped(GTK_WIDGET(native));
    }));
    EXPECT_LE(width, area.width);
    EXPECT_LE(height, area.height);
    auto* view = GTK_WIDGET(app.webview(c.popup)->native());
    EXPECT_LE(gtk_widget_get_allocated_height(view), c.height);
    EXPECT_GE(x, area.x);
    EXPECT_GE(y, area.y);
    EXPECT_LE(x + width, area.x + area.width);
    EXPECT_LE(y + height, area.y + area.height);
    gtk_widget_destroy(GTK_WIDGET(native));
  }
}

// A page of links to every kind of place, with and without a target.
constexpr std::string_view kLinksPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Links</title></head><body>
<p><a id="sub" href="https://studio.app.brannowick.example/board">A sub-domain of the service</a></p>
<p><a id="partner" href="https://checkout.stripe.com/pay/1">The payment page</a></p>
<p><a id="mailto" href="mailto:studio@elsewhere.example">Mail</a></p>
<p><a id="blank-foreign" href="https://elsewhere.example/new" target="_blank">Elsewhere, new window</a></p>
<p><a id="blank-redirect" href="/redirect?to=https%3A%2F%2Felsewhere.example%2Fled" target="_blank">Led away, new window</a></p>
</body></html>)html";

class NavigationInTab : public NavigationLinks {
 protected:
  void SetUp() override {
    NavigationLinks::SetUp();
    service().on_get("/links", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(kLinksPage), "text/html");
    });
  }
};

TEST_F(NavigationInTab, LinksToServiceSubDomainsAndPartnersNavigateInTheTab) {
  auto app = start_on("/links");
  for (const auto& [anchor, address] : {std::pair{"#sub", "https://studio.app.brannowick.example/board"},
                                        std::pair{"#partner", "https://checkout.stripe.com/pay/1"}}) {
    SCOPED_TRACE(anchor);
    // The last case's address does not resolve: let that load end before the next one.
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(app.webview("tab-1")->native()); }));
    app.webview("tab-1")->navigate(service().url("/links"));
    ASSERT_TRUE(wait_for_page(app, "tab-1", "/links"));
    ASSERT_TRUE(click_element(app.webview("tab-1"), anchor));
    // The name does not resolve here; what counts is that the tab set out for it.
    EXPECT_TRUE(pump_until([&] { return tab_url("tab-1") == address; }));
  }
  // The last load has ended, failed or not: anything it would hand outside was decided on the way.
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(app.webview("tab-1")->native()); }));
  ASSERT_TRUE(testing::settle(app.webview("tab-1")));
  ASSERT_TRUE(browser_.wait_until_written());
  EXPECT_TRUE(browser_.opened().empty());
  EXPECT_EQ(handle().windows().size(), 1u);
}

TEST_F(NavigationInTab, MailtoIsHandedOffAndThePageStays) {
  auto app = start_on("/links");
  ASSERT_TRUE(click_element(app.webview("tab-1"), "#mailto"));
  EXPECT_TRUE(browser_.wait_for("mailto:studio@elsewhere.example"));
  ASSERT_TRUE(testing::settle(app.webview("tab-1")));
  EXPECT_TRUE(app.webview("tab-1")->url().ends_with("/links"));
}

TEST_F(NavigationInTab, FileAndJavascriptNavigationsAreBlocked) {
  auto app = start_on("/links");
  auto tab = app.webview("tab-1");
  tab->navigate("file:///etc/hostname");
  ASSERT_TRUE(testing::settle(tab));
  EXPECT_TRUE(tab->url().ends_with("/links")) << tab->url();
  EXPECT_EQ(evaluate(tab, "document.title"), "\"Links\"");
  // The engine runs a javascript: address in the page itself and never asks the handler; the
  // handler refuses one all the same.
  EXPECT_FALSE(tab_navigation_handler(app, "javascript:document.title='ran'"));
  ASSERT_TRUE(browser_.wait_until_written());
  EXPECT_TRUE(browser_.opened().empty());
}

TEST_F(NavigationInTab, TargetBlankToAServicePageOpensATabAndElsewhereGoesToTheBrowser) {
  auto app = start_on("/dashboard");
  ASSERT_TRUE(click_element(app.webview("tab-1"), "#blank"));
  ASSERT_TRUE(wait_for_page(app, "tab-2", "/titled"));
  {
    auto tabs = lock_tabs_state(get_shell_state(app));
    const TabRecord* record = find_tab(*tabs, "tab-2");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->opened_by_page);
    EXPECT_TRUE(record->navigated);
    EXPECT_EQ(record->url, service().url("/titled"));
  }
  EXPECT_EQ(app.webview("tab-2")->title(), "Stand-in titled page 7c1e");
  // The new tab's content webview is configured like any other.
  EXPECT_EQ(evaluate(app.webview("tab-2"), "window.__brannowickLinkRouter === true"), "true");
  EXPECT_TRUE(app.webview("tab-1")->url().ends_with("/dashboard"));

  app.webview("tab-1")->navigate(service().url("/links"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/links"));
  ASSERT_TRUE(click_element(app.webview("tab-1"), "#blank-foreign"));
  EXPECT_TRUE(browser_.wait_for("https://elsewhere.example/new"));
  ASSERT_TRUE(testing::settle(app.webview("tab-1")));
  EXPECT_EQ(app.windows().size(), 2u);
}

TEST_F(NavigationInTab, AFrameOnAForeignPageDoesNotTakeTheTabAway) {
  auto app = start_on("/links");
  auto tab = app.webview("tab-1");
  // An iframe showing a foreign page neither leaves the tab nor goes to the browser: one whose
  // name does not resolve, and one that answers.
  ASSERT_TRUE(evaluate(tab, "for (const src of ['https://elsewhere.example/ad', " + nlohmann::json(on_other_host("/ad")).dump() +
                                "]) { const f = document.createElement('iframe'); f.onload = () => { window.adLoaded = (window.adLoaded || []).concat(src); }; "
                                "f.src = src; document.body.appendChild(f); } true"));
  // The answering frame, added last, has loaded: what the frames set off before came on the way.
  ASSERT_TRUE(pump_until([&] {
    return evaluate(tab, "(window.adLoaded || []).includes(" + nlohmann::json(on_other_host("/ad")).dump() + ")") == "true";
  }));
  ASSERT_TRUE(testing::settle(tab));
  ASSERT_TRUE(browser_.wait_until_written());
  EXPECT_TRUE(tab->url().ends_with("/links"));
  EXPECT_TRUE(browser_.opened().empty());
}

// A tab that a redirect leads to a foreign page: the page goes to the browser; the tab stays
// on the page it was on, or, with none of its own, goes home, or closes when a page opened it.
TEST_F(NavigationInTab, ARedirectToAForeignPageGoesToTheBrowserAndTheTabIsTakenOffIt) {
  auto app = start_on("/titled");
  const std::string led_away = "https://elsewhere.example/led";
  const std::string redirect = service().url("/redirect?to=https%3A%2F%2Felsewhere.example%2Fled");

  // A page of its own, with history behind it: the tab stays on it.
  app.webview("tab-1")->navigate(redirect);
  EXPECT_TRUE(browser_.wait_for(led_away));
  ASSERT_TRUE(testing::settle(app.webview("tab-1")));
  EXPECT_TRUE(wait_for_page(app, "tab-1", "/titled")) << app.webview("tab-1")->url();

  // A data address is not handed outside; the tab stays the same way.
  app.webview("tab-1")->navigate("data:text/html,<title>data</title>");
  ASSERT_TRUE(testing::settle(app.webview("tab-1")));
  EXPECT_TRUE(wait_for_page(app, "tab-1", "/titled")) << app.webview("tab-1")->url();
  EXPECT_EQ(app.webview("tab-1")->title(), "Stand-in titled page 7c1e");
  ASSERT_TRUE(browser_.wait_until_written());
  EXPECT_EQ(browser_.opened().size(), 1u);

  // No history: home.
  auto fresh = create_tab(app, redirect);
  ASSERT_TRUE(fresh);
  const std::string fresh_label = fresh->window->label();
  EXPECT_TRUE(pump_until([&] { return browser_.opened().size() == 2; }));
  EXPECT_TRUE(wait_for_page(app, fresh_label, "/dashboard"));
  EXPECT_TRUE(app.window(fresh_label));

  // Opened by a page: the tab closes.
  app.webview("tab-1")->navigate(service().url("/links"));
  ASSERT_TRUE(wait_for_page(app, "tab-1", "/links"));
  const auto windows_before = app.windows().size();
  ASSERT_TRUE(click_element(app.webview("tab-1"), "#blank-redirect"));
  EXPECT_TRUE(pump_until([&] { return browser_.opened().size() == 3; }));
  EXPECT_EQ(browser_.opened().back(), led_away);
  EXPECT_TRUE(pump_until([&] { return app.windows().size() == windows_before; }));
  EXPECT_EQ(lock_tabs_state(get_shell_state(app))->tab_records.size(), windows_before);
}

// A home page that itself leads outside: the browser gets it, but the tab does not go round
// and round: it goes home once more, then shows that it cannot reach the service.
TEST_F(NavigationInTab, AHomePageThatLeadsOutsideDoesNotLoopThroughTheBrowser) {
  const std::string outside = "https://elsewhere.example/sso";
  service().on_get("/dashboard", [outside](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(outside);
  });
  start();
  auto app = handle();
  auto offline_shown = [&] {
    auto view = app.webview("tab-1");
    return view && urls::is_offline_page(view->url()) && !webkit_web_view_is_loading(view->native());
  };
  ASSERT_TRUE(pump_until(offline_shown)) << app.webview("tab-1")->url();
  // The sentinel: a round trip through the tab's web process after the offline page is up; a
  // trip home that was still on its way has had its turn by then.
  ASSERT_EQ(evaluate(app.webview("tab-1"), "document.querySelector('#retry') !== null"), "true");
  EXPECT_TRUE(offline_shown()) << app.webview("tab-1")->url();
  const auto home_requests = std::ranges::count_if(
      service().requests(), [](const standin::LoggedRequest& request) { return request.path == "/dashboard"; });
  EXPECT_EQ(home_requests, 2);
  // One address a trip; the second launch of the browser may still be writing it down.
  EXPECT_TRUE(pump_until([&] { return browser_.opened().size() >= 2; })) << browser_.opened().size();
  EXPECT_EQ(browser_.opened(), (std::vector<std::string>{outside, outside}));
  EXPECT_TRUE(app.window("tab-1"));
}

// A page's window.open without an address gets an empty window of its own: a popup when it
// asked for a size, else a tab.
TEST_F(NavigationInTab, WindowOpenWithoutAnAddressOpensAnEmptyPopupOrTab) {
  service().on_get("/opens-blank", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"html(<!doctype html><html><head><title>Opens blank</title></head><body>
<button id="sized" onclick="window.sized = window.open('', '', 'width=320,height=240')">sized</button>
<button id="plain" onclick="window.plain = window.open()">plain</button>
</body></html>)html",
                         "text/html");
  });
  auto app = start_on("/opens-blank");
  auto page = app.webview("tab-1");
  ASSERT_TRUE(click_element(page, "#sized"));
  EXPECT_TRUE(pump_until([&] { return app.window("popup-2") != nullptr; }));
  EXPECT_EQ(evaluate(page, "window.sized !== null && window.sized.opener === window"), "true");
  // A popup's close button closes it at once, without asking its page.
  app.window("popup-2")->close();
  EXPECT_TRUE(pump_until([&] { return !app.window("popup-2"); }));
  EXPECT_TRUE(dialogs_.requests().empty());
  ASSERT_TRUE(click_element(page, "#plain"));
  EXPECT_TRUE(pump_until([&] { return app.window("tab-3") != nullptr; }));
  EXPECT_EQ(evaluate(page, "window.plain !== null && window.plain.opener === window"), "true");
  auto tabs = lock_tabs_state(get_shell_state(app));
  const TabRecord* record = find_tab(*tabs, "tab-3");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->opened_by_page);
  EXPECT_FALSE(record->navigated);
  EXPECT_TRUE(browser_.opened().empty());
}

// Which clicks the link router turns into a window for the system browser: it cancels exactly
// those, and leaves every other click to the page.
TEST_F(NavigationInTab, TheLinkRouterTakesOnlyPlainPrimaryClicksOnLinksThatDoNotRenderInTheWindow) {
  auto app = start_on("/links");
  auto tab = app.webview("tab-1");
  struct Case {
    const char* href;
    const char* target;
    const char* event;  // MouseEvent options
    bool routed;
  };
  const Case cases[] = {
      {"https://elsewhere.example/a", "", "{}", true},
      {"https://elsewhere.example/a", "_self", "{}", true},
      {"//elsewhere.example/relative", "", "{}", true},
      {"https://elsewhere.example/a", "_blank", "{}", false},
      {"https://elsewhere.example/a", "other", "{}", false},
      {"https://elsewhere.example/a", "", "{ctrlKey: true}", false},
      {"https://elsewhere.example/a", "", "{shiftKey: true}", false},
      {"https://elsewhere.example/a", "", "{altKey: true}", false},
      {"https://elsewhere.example/a", "", "{metaKey: true}", false},
      {"https://elsewhere.example/a", "", "{button: 1}", false},
      {"https://studio.app.brannowick.example/a", "", "{}", false},
      {"https://preview.brannowick.example/a", "", "{}", false},
      {"https://daily.co/room", "", "{}", false},
      {"https://accounts.google.com.elsewhere.example/", "", "{}", true},
      {"/titled", "", "{}", false},
      {"mailto:studio@elsewhere.example", "", "{}", false},
  };
  for (const auto& [href, target, event, routed] : cases) {
    SCOPED_TRACE(std::string(href) + " target=" + target + " " + event);
    // A listener added after the router's sees its verdict, then keeps the page where it is.
    const std::string script = std::string(R"JS((() => {
      const anchor = document.createElement('a');
      anchor.href = )JS") + nlohmann::json(href).dump() + R"JS(;
      const target = )JS" + nlohmann::json(target).dump() + R"JS(;
      if (target) anchor.target = target;
      const inner = document.createElement('span');
      inner.textContent = 'link';
      anchor.appendChild(inner);
      document.body.appendChild(anchor);
      let routed = null;
      const look = (e) => { routed = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', look);
      inner.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true, composed: true}, )JS" +
                               event + R"JS()));
      window.removeEventListener('click', look);
      anchor.remove();
      return routed;
    })())JS";
    EXPECT_EQ(evaluate(tab, script), routed ? "true" : "false");
  }
  EXPECT_TRUE(tab->url().ends_with("/links"));
}

TEST(LinkRouterScript, CarriesTheHostListAsCompactJson) {
  const std::vector<std::string> hosts = {"app.brannowick.example", "daily.co"};
  EXPECT_NE(link_router_script(hosts).find(R"(const inWindow = ["app.brannowick.example","daily.co"];)"),
            std::string::npos);
  const std::vector<std::string> unwritable = {"\xff"};
  EXPECT_NE(link_router_script(unwritable).find("const inWindow = [];"), std::string::npos);
}
}  // namespace
}  // namespace shell
