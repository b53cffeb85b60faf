// What one click lets a page open, in the real engine with real clicks: one new window, and one
// address handed to the system, however many the page's script asks for; and what a page
// without any click gets through to the system is a trickle.
#include <gtest/gtest.h>

#include <httplib.h>

#include <string>

#include "navigation_support.h"
#include "fw/runtime.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::click_element;
using testing::evaluate;
using testing::pump_until;
using testing::serve_page;
using testing::wait_for_page;

class OpeningBounds : public testing::NavigationTest {
 protected:
  // Each case in a tab of its own, so that no case inherits what another's clicks allowed.
  std::string open_tab(const std::string& path) {
    if (!started_) {
      start();
      started_ = true;
      EXPECT_TRUE(wait_for_page(handle(), "tab-1", "/dashboard"));
    }
    auto tab = create_tab(handle(), service().url(path));
    EXPECT_TRUE(tab) << tab.error();
    if (!tab) return "";
    const std::string label = tab->content->label();
    EXPECT_TRUE(wait_for_page(handle(), label, path));
    return label;
  }

  bool started_ = false;
};

TEST_F(OpeningBounds, FortyWindowOpensInOneClickOpenOneWindowAndTheNextClickOneMore) {
  const struct {
    const char* name;
    const char* features;
  } cases[] = {{"tabs", ""}, {"popups", "width=300,height=200"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/forty-") + c.name;
    serve_page(service(), path,
               std::string("<!doctype html><title>Forty</title><button id=go style='width:100vw;height:100vh' "
                     "onclick=\"for (let i = 0; i < 40; i++) window.open('/titled?n=' + i, '', '") +
             c.features + "')\">go</button>");
    const std::string label = open_tab(path);
    auto app = handle();
    const std::size_t before = app.windows().size();
    for (std::size_t clicks = 1; clicks <= 2; ++clicks) {
      ASSERT_TRUE(click_element(app.webview(label), "#go"));
      EXPECT_TRUE(pump_until([&] { return app.windows().size() == before + clicks; })) << app.windows().size();
      ASSERT_TRUE(testing::settle(app.webview(label)));
      EXPECT_EQ(app.windows().size(), before + clicks);
    }
  }
}

// The click lands in a third-party iframe whose script then asks the system for 40 addresses.
TEST_F(OpeningBounds, FortyHandOffsInOneClickInAForeignFrameLaunchOne) {
  const struct {
    const char* name;
    const char* script;  // runs 40 times, `i` counting
  } cases[] = {
      {"browser windows", "window.open('https://elsewhere.example/w' + i)"},
      {"mail windows", "window.open('mailto:w' + i + '@elsewhere.example')"},
      {"mail navigations", "location.href = 'mailto:n' + i + '@elsewhere.example'"},
      {"the top document sent outside", "top.location.href = 'https://elsewhere.example/t' + i"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = "/hand-off-frame-" + std::to_string(++n);
    serve_page(service(), frame,
               testing::clickable_frame(std::string("for (let i = 0; i < 40; i++) { try { ") + c.script + " } catch (e) {} }"));
    const std::string path = "/framed-" + std::to_string(n);
    serve_page(service(), path,
               "<!doctype html><title>Framed</title><iframe id=frame src='" + on_other_host(frame) +
             "' style='width:400px;height:200px;border:0'></iframe>");
    const std::string label = open_tab(path);
    auto app = handle();
    const std::size_t before = browser_.opened().size(), windows = app.windows().size();
    for (std::size_t clicks = 1; clicks <= 2; ++clicks) {
      ASSERT_TRUE(click_element(app.webview(label), "#frame"));
      EXPECT_TRUE(pump_until([&] { return browser_.opened().size() == before + clicks; })) << browser_.opened().size();
      ASSERT_TRUE(testing::settle(app.webview(label)));
      ASSERT_TRUE(browser_.wait_until_written());
      EXPECT_EQ(browser_.opened().size(), before + clicks);
    }
    EXPECT_EQ(app.windows().size(), windows);
    EXPECT_TRUE(app.webview(label)->url().ends_with(path)) << app.webview(label)->url();
  }
}

// A page that nobody clicks sends its top document outside ten times a second. The limit is
// timed on the runtime's clock, which the test moves instead of waiting.
TEST_F(OpeningBounds, APageWithoutAClickReachesTheSystemAFewTimesThenOnceEveryFewSeconds) {
  fw::rt::testing::use_adjustable_clock();
  serve_page(service(), "/restless",
             "<!doctype html><title>Restless</title><script>let n = 0; "
             "const leave = (times) => { let left = times; const timer = setInterval(() => { "
             "location.href = 'https://elsewhere.example/r' + n++; if (--left === 0) clearInterval(timer); }, 100); }; "
             "leave(45);</script>");
  const std::string label = open_tab("/restless");
  auto app = handle();
  auto view = app.webview(label);
  // The page has made its last attempt, and the tab's last load has ended: each attempt that
  // got as far as the shell was decided on the way.
  auto attempts_over = [&](const std::string& count) {
    auto loading = [&] { return webkit_web_view_is_loading(view->native()); };
    return pump_until([&] { return evaluate(view, "n") == count && !loading() && testing::settle(view) && !loading(); }) &&
           browser_.wait_until_written();
  };
  ASSERT_TRUE(attempts_over("45"));
  // Three at once, however many the page makes while no time passes.
  EXPECT_EQ(browser_.opened().size(), 3u);
  // Then one every three seconds.
  ASSERT_TRUE(fw::rt::testing::advance_clock_and_wait(3s));
  ASSERT_EQ(evaluate(view, "leave(10); true"), "true");
  ASSERT_TRUE(attempts_over("55"));
  EXPECT_EQ(browser_.opened().size(), 4u);
  EXPECT_TRUE(view->url().ends_with("/restless"));
}

}  // namespace
}  // namespace shell
