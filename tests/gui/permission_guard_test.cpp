// The camera and microphone guard: the top-level page of a service host is let through, an
// iframe of that same page is asked about, and the prompt names no host the request may not
// come from.
#include <gtest/gtest.h>

#include <httplib.h>

#include "fw/dialog.h"
#include "shell_harness.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

class PermissionGuard : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    service().on_get("/media", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><title>Media</title><iframe id="inner" src="/media-frame"></iframe>)",
                      "text/html");
    });
    // A page of another origin in a frame that may ask for the camera; it asks when told to
    // and reports how its request ended.
    const std::string outer = on_other_host("/outer-media-frame");
    service().on_get("/media-with-outside-frame", [outer](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Media</title><script>window.reports = [];"
                      "addEventListener('message', (e) => reports.push(e.data));</script>"
                      "<iframe id=inner src='/media-frame'></iframe>"
                      "<iframe id=outer allow='camera; microphone' src='" + outer + "'></iframe>",
                      "text/html");
    });
    service().on_get("/outer-media-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Outer</title><script>"
                      "addEventListener('message', () => navigator.mediaDevices.getUserMedia({video: true})"
                      "  .then(() => parent.postMessage('granted', '*'), (e) => parent.postMessage(e.name, '*')));"
                      "addEventListener('load', () => parent.postMessage('ready', '*'));</script>",
                      "text/html");
    });
    service().on_get("/media-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Inner</title>", "text/html");
    });
    fw::set_dialog_presenter([this](const fw::DialogRequest& request, fw::DialogAnswer answer) {
      prompts.push_back(request.message);
      answer(false);
    });
  }
  void TearDown() override {
    fw::set_dialog_presenter({});
    ShellTest::TearDown();
  }

  // Asks for the camera from the given script context and gives how the page's promise ended.
  std::string ask_for_camera(fw::Webview& view, const std::string& from) {
    testing::evaluate(view, "window.outcome = 'pending'; " + from +
                                ".navigator.mediaDevices.getUserMedia({video: true})"
                                ".then(() => window.outcome = 'granted', (e) => window.outcome = e.name); true");
    std::string outcome;
    pump_until([&] {
      outcome = testing::evaluate(view, "window.outcome").value_or("");
      return outcome != "\"pending\"";
    });
    return outcome;
  }

  // No camera under Xvfb: the engine's stand-in devices answer instead, from the next load on.
  // The wait is for that new document and its iframe's own page. An iframe first holds an empty
  // document that reports "complete" at once; a request made there goes with it when the
  // iframe's page replaces it, and its promise never settles.
  void load_again_with_mock_devices(fw::Webview& view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view.native());
    EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    testing::evaluate(view, "window.loadedBefore = true; true");
    view.reload();
    ASSERT_TRUE(pump_until([&] {
      return testing::evaluate(view, "((frame) => window.loadedBefore === undefined && !!frame && "
                                     "frame.contentDocument.URL.endsWith('/media-frame') && "
                                     "frame.contentDocument.readyState === 'complete')"
                                     "(document.getElementById('inner'))") == "true";
    }));
  }

  std::vector<std::string> prompts;
};

TEST_F(PermissionGuard, TopLevelServicePageIsLetThroughAnIframeIsAskedAndNotPassedOffAsThePage) {
  start({"--hidden"});
  auto app = handle();
  auto tab = create_tab(app, service().url("/media-with-outside-frame"));
  ASSERT_TRUE(tab);
  load_again_with_mock_devices(*tab->content);
  ASSERT_TRUE(pump_until([&] { return testing::evaluate(*tab->content, "reports.includes('ready')") == "true"; }));

  EXPECT_EQ(ask_for_camera(*tab->content, "window"), "\"granted\"");
  EXPECT_TRUE(prompts.empty());

  EXPECT_EQ(ask_for_camera(*tab->content, "document.getElementById('inner').contentWindow"),
            "\"NotAllowedError\"");
  // A frame of another origin asks on its own: the prompt must not say that the service asks.
  testing::evaluate(*tab->content, "document.getElementById('outer').contentWindow.postMessage('ask', '*'); true");
  ASSERT_TRUE(pump_until([&] {
    return testing::evaluate(*tab->content, "reports.includes('NotAllowedError') || reports.includes('granted')") ==
           "true";
  }));
  EXPECT_EQ(testing::evaluate(*tab->content, "reports.includes('NotAllowedError')"), "true");
  EXPECT_EQ(prompts, (std::vector<std::string>{"A frame inside this page wants to use your camera.",
                                               "A frame inside this page wants to use your camera."}));
}

// What a page can do to pass an iframe's request off as its own: each time, the iframe (a new
// one, so that the engine remembers nothing about it) asks at once after the page did
// something, and gets the prompt.
TEST_F(PermissionGuard, AnIframeCannotBorrowTheTopLevelPagesEvidence) {
  start({"--hidden"});
  auto app = handle();
  auto tab = create_tab(app, service().url("/media"));
  ASSERT_TRUE(tab);
  WebKitWebView* view = tab->content->native();
  load_again_with_mock_devices(*tab->content);
  // The wrapper's text carries no secret a page could copy.
  EXPECT_EQ(testing::evaluate(*tab->content, "/[0-9a-f]{32}/.test(String(navigator.mediaDevices.getUserMedia))"),
            "false");

  const struct {
    const char* name;
    const char* before;  // run in the top-level page, then the iframe asks at once
  } cases[] = {
      {"a call that asks for no device", "await navigator.mediaDevices.getUserMedia({}).catch(() => 0);"},
      {"two calls of the page", "await navigator.mediaDevices.getUserMedia({video: true}); "
                                "await navigator.mediaDevices.getUserMedia({video: true});"},
      {"the page's call still open", "window.open_call = navigator.mediaDevices.getUserMedia({audio: true});"},
      {"the wrapper's text posted by the frame",
       "const text = String(navigator.mediaDevices.getUserMedia); "
       "const found = text.match(/[0-9a-f]{32}/); "
       "for (const secret of [found ? found[0] : '', '']) "
       "  frame.contentWindow.webkit.messageHandlers.shellMainFrameMedia.postMessage(secret + ' open 1 v');"},
      {"the page's wrapper called on the frame's own devices",
       "window.open_call = MediaDevices.prototype.getUserMedia.call(frame.contentWindow.navigator.mediaDevices, "
       "{video: true}).catch(() => 0);"},
  };
  int frames = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh document. The engine remembers a refusal for the page's origin
    // until the page is loaded again, and turns that origin's later requests down itself
    // unless the user's gesture is still fresh; a page's own call made after an earlier case's
    // refused frame would then fail whenever the machine is slow enough for the gesture of the
    // test's script to lapse.
    if (frames > 0) load_again_with_mock_devices(*tab->content);
    const std::string id = "frame" + std::to_string(++frames);
    ASSERT_EQ(testing::evaluate_async(view, "const frame = document.createElement('iframe'); frame.id = '" + id +
                                                "'; frame.src = '/media-frame?" + id + "'; "
                                                "document.body.appendChild(frame); "
                                                "await new Promise((resolve) => frame.onload = resolve); "
                                                "return frame.contentDocument.URL.endsWith('" + id + "');"),
              "true");
    const std::size_t prompts_before = prompts.size();
    const std::string outcome = testing::evaluate_async(
        view, "const frame = document.getElementById('" + id + "'); " + c.before +
                  "try { await frame.contentWindow.navigator.mediaDevices.getUserMedia({video: true}); "
                  "return 'granted'; } catch (e) { return e.name; }");
    EXPECT_EQ(outcome, "\"NotAllowedError\"");
    EXPECT_EQ(prompts.size(), prompts_before + 1) << ::testing::PrintToString(prompts);
  }
}

}  // namespace
}  // namespace shell
