// The command channel against the frames of a real page: only the page's own main-frame
// script reaches the permission check as the page; a same-origin or cross-origin iframe that
// posts to the message handler itself is refused unread, and no message can bring the shell
// down.
#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fw/app.h"
#include "fw/command_channel.h"
#include "fw/window.h"
#include "shell_harness.h"
#include "standin_fixture.h"

namespace {

using nlohmann::json;
using shell::testing::pump_until;

// The iframe's own script posts whatever its parent hands it straight to the handler that
// the engine shows in every frame, and reports how that ended.
constexpr const char* kFramePage = R"html(<!doctype html><title>Frame</title><script>
addEventListener('message', async (event) => {
  let outcome;
  try {
    const text = event.data.deep ? '{"cmd":"probe","args":' + '['.repeat(event.data.deep) + ']'.repeat(event.data.deep) + '}'
                                 : event.data.message;
    outcome = {ok: await window.webkit.messageHandlers.fw.postMessage(text)};
  } catch (e) {
    outcome = {error: String(e && e.message !== undefined ? e.message : e)};
  }
  parent.postMessage(outcome, '*');
});
parent.postMessage('ready', '*');
</script>)html";

// A frame that posts messages with a guessed token as fast as it is answered, 32 at a time,
// from "start" to "stop"; it tells its parent once 100 were refused, and its counts at the end.
constexpr const char* kFloodingFramePage = R"html(<!doctype html><title>Flooding</title><script>
const message = '00112233445566778899aabbccddeeff{"cmd":"probe","args":{}}';
let running = false, waiting = 0, sent = 0, refused = 0, told = false;
const errors = {};
function settled(error) {
  waiting--;
  if (error) { refused++; errors[error.message] = (errors[error.message] || 0) + 1; }
  if (refused >= 100 && !told) { told = true; parent.postMessage({flooding: refused}, '*'); }
  flood();
}
function flood() {
  while (running && waiting < 32) {
    waiting++; sent++;
    window.webkit.messageHandlers.fw.postMessage(message).then(() => settled(), settled);
  }
}
addEventListener('message', (event) => {
  if (event.data === 'start') { running = true; flood(); }
  if (event.data === 'stop') { running = false; parent.postMessage({stopped: true, sent, refused, errors}, '*'); }
});
parent.postMessage('ready', '*');
</script>)html";

class CommandChannelFrames : public standin::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    const std::string other_origin = "http://localhost:" + std::to_string(port());
    service().on_get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFramePage, "text/html");
    });
    service().on_get("/framed", [other_origin](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Framed</title><script>window.ready = 0; addEventListener('message', "
                      "(e) => { if (e.data === 'ready') window.ready += 1; });</script>"
                      "<iframe id=same src=\"/frame\"></iframe>"
                      "<iframe id=cross src=\"" + other_origin + "/frame\"></iframe>",
                      "text/html");
    });
    service().on_get("/flooding-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFloodingFramePage, "text/html");
    });
    service().on_get("/flooded", [other_origin](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Flooded</title><script>window.ready = 0; addEventListener('message', "
                      "(e) => { if (e.data === 'ready') window.ready += 1; });</script>"
                      "<iframe id=cross src=\"" + other_origin + "/flooding-frame\"></iframe>",
                      "text/html");
    });

    auto permissions = std::make_shared<fw::PermissionAuthority>();
    permissions->allowed["probe"].push_back(fw::CommandGrant{
        .scope_id = std::nullopt,
        .windows = {},
        .webviews = {*fw::WildcardPattern::compile("view-*")},
        .origin = fw::RemoteOrigin{*fw::WildcardPattern::compile("http://127.0.0.1:*")}});
    fw::install_command_channel(builder_, {.permissions = permissions, .local_schemes = {}});
    builder_.on_command([this](fw::CommandCall& call) {
      calls_.push_back(call.name());
      call.resolve("done");
      return true;
    });
    auto app = builder_.build();
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    auto window = fw::create_window(app_->handle(), {.label = "main", .title = "frames"});
    ASSERT_TRUE(window) << window.error();
    window_ = *window;
    auto view = window_->add_webview({.label = "view-1", .bounds = {0, 0, 800, 600}});
    ASSERT_TRUE(view) << view.error();
    view_ = *view;
  }
  // The window is destroyed once only the application holds it, so that it leaves with its
  // GTK window.
  void TearDown() override {
    GtkWindow* native = window_ ? window_->native() : nullptr;
    view_.reset();
    window_.reset();
    if (native) gtk_widget_destroy(GTK_WIDGET(native));
    StandinTest::TearDown();
  }

  int port() {
    std::smatch match;
    const std::string base = service().base_url();
    return std::regex_search(base, match, std::regex(":(\\d+)")) ? std::stoi(match[1]) : 0;
  }

  json run(const std::string& body) {
    return json::parse(shell::testing::evaluate_async(view_->native(), body), nullptr, false);
  }

  // What the iframe's own script got back for one message it posted.
  json from_frame(const std::string& frame, const json& request) {
    return run("const frame = document.getElementById(" + json(frame).dump() + ").contentWindow;"
               "const answer = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), "
               "{once: true}));"
               "frame.postMessage(" + request.dump() + ", '*');"
               "return await answer;");
  }

  fw::Builder builder_;
  std::optional<fw::App> app_;
  std::shared_ptr<fw::Window> window_;
  std::shared_ptr<fw::Webview> view_;
  std::vector<std::string> calls_;
};

TEST_F(CommandChannelFrames, OnlyTheMainFramesOwnScriptIsTheCaller) {
  view_->navigate(service().url("/framed"));
  ASSERT_TRUE(pump_until([&] { return run("return window.ready;") == json(2); }));

  // The page itself, through the framework's script: admitted.
  EXPECT_EQ(run("return await window.__fwInternals.invoke('probe', {n: 1});"), json("done"));
  ASSERT_EQ(calls_.size(), 1u);
  // The token the page's calls carry is not in any text the page can read.
  EXPECT_EQ(run("return /[0-9a-f]{32}/.test(String(window.__fwInternals.invoke)) || "
                "/[0-9a-f]{32}/.test(JSON.stringify(Object.getOwnPropertyDescriptors(window.__fwInternals)));"),
            json(false));

  // Without the main frame's token nothing of a message is parsed, so the refusal cannot name
  // a command, and says no more than it does for text that is no message at all.
  const json refused = {{"error", "invalid command message"}};
  const std::string guessed = "00112233445566778899aabbccddeeff";
  const struct {
    const char* frame;
    json request;
  } cases[] = {
      {"same", {{"message", R"({"cmd":"probe","args":{}})"}}},
      {"same", {{"message", guessed + R"({"cmd":"probe"})"}}},
      {"same", {{"message", R"({"token":")" + guessed + R"(","cmd":"probe"})"}}},
      {"cross", {{"message", R"({"cmd":"probe","args":{}})"}}},
      {"cross", {{"message", guessed + R"({"cmd":"probe"})"}}},
      {"cross", {{"message", "not json"}}},
      {"cross", {{"deep", 100000}}},
      {"same", {{"deep", 100000}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_frame(c.frame, c.request), refused) << c.frame << " " << c.request.dump();
  }
  // An object instead of text, even from the main frame, is not read at all.
  EXPECT_EQ(run("try { await window.webkit.messageHandlers.fw.postMessage({cmd: 'probe'}); return 'ok'; } "
                "catch (e) { return e.message; }"),
            json("invalid command message"));
  EXPECT_EQ(calls_.size(), 1u) << "only the page's own call reached the application";
  // The page goes on working after all of it.
  EXPECT_EQ(run("return await window.__fwInternals.invoke('probe');"), json("done"));
}

// An outside frame's flood is refused for its token before it counts against the view's
// message budget: the page's own calls made meanwhile all go through.
TEST_F(CommandChannelFrames, AFramesFloodLeavesThePageItsOwnCalls) {
  view_->navigate(service().url("/flooded"));
  ASSERT_TRUE(pump_until([&] { return run("return window.ready;") == json(1); }));
  const json result = run(R"js(
    const frame = document.getElementById('cross').contentWindow;
    const from_frame = (key) => new Promise((resolve) => addEventListener('message', function seen(e) {
      if (e.data && e.data[key] !== undefined) { removeEventListener('message', seen); resolve(e.data); }
    }));
    const flooding = from_frame('flooding');
    frame.postMessage('start', '*');
    await flooding;
    const outcomes = [];
    for (let i = 0; i < 10; i++) {
      try { outcomes.push(await window.__fwInternals.invoke('probe', {n: i})); } catch (e) { outcomes.push(e.message); }
    }
    const stopped = from_frame('stopped');
    frame.postMessage('stop', '*');
    return {outcomes, counts: await stopped};
  )js");
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_EQ(result["outcomes"], json(std::vector<std::string>(10, "done"))) << result.dump();
  EXPECT_EQ(calls_.size(), 10u);
  // The flood ran before and during the page's calls, and every message of it was refused.
  const json& counts = result["counts"];
  EXPECT_GE(counts.value("refused", 0), 100) << counts.dump();
  EXPECT_EQ(counts["errors"], (json{{"invalid command message", counts.value("refused", 0)}})) << counts.dump();
}

}  // namespace
