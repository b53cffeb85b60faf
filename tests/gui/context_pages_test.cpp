// The shell's own pages in the real engine: served from the shell's scheme under their
// policy, and page commands admitted or refused by the permission check.
#include <gtest/gtest.h>

#include "event_bound.h"
#include "urls/hosts.h"

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "context/hand_over.h"
#include "context/page_table.h"
#include "fw/app.h"
#include "fw/window.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives the real WebKit engine against pages served from the shell's own origin and checks their
// policies, styles, scripts and command permissions. The fixture builds an app with a recording
// command handler and one window; tests open webviews in it by label and address. Page scripts go
// through run_js, which turns the main loop until the engine calls back, and js_value and invoke
// build on its text result. Calls admitted by the permission check land in the fixture's list of
// seen calls, so a test can compare what the page was told with what the handler received.
const std::string kOrigin(urls::kShellOrigin);

// Runs the UI thread's loop until `done` holds or `limit` passes. The limit only ends a wait
// whose event never comes: generous, for a loaded machine.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = shell::testing::kEventBound) {
  // The condition is tested before the time, so one that already holds succeeds without turning
  // the loop. The iteration does not block; the 2 ms sleep comes only when no event was
  // dispatched, so a busy loop is drained at full speed while an idle one does not spin.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs `body` as an async function in the page; its value as JSON, or "error: " + message.
// The answer lives on the heap: after a time-out the engine still calls back into it.
std::string run_js(WebKitWebView* view, const std::string& body) {
  // Two owners share one result slot: the heap-allocated pointer goes to the engine's callback,
  // the copy stays here. If the wait below gives up first, the callback still writes into a live
  // slot.
  auto* answer = new std::shared_ptr<std::optional<std::string>>(std::make_shared<std::optional<std::string>>());
  auto result = *answer;
  // The null world name runs the body in the page's own script world, so it sees the globals the
  // page's scripts define, such as applyHeaderState.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the heap-allocated pointer, so it is freed on both the error path and
        // the normal one.
        std::unique_ptr<std::shared_ptr<std::optional<std::string>>> slot(
            static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
        auto& out = **slot;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          out = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
          return;
        }
        g_autofree char* text = jsc_value_to_json(value, 0);
        // A value with no JSON form, such as undefined, gives a null text. The word stored instead
        // is not JSON either, so js_value reports it as a failure; bodies run only for their
        // effect therefore end in "return 0;".
        out = text ? text : "undefined";
        g_object_unref(value);
      },
      answer);
  if (!pump_until([&] { return result->has_value(); })) return "error: timed out";
  return **result;
}

json js_value(WebKitWebView* view, const std::string& body) {
  auto text = run_js(view, body);
  // Parsing without exceptions turns "error: ..." and "undefined" into a discarded value. The
  // expectation then prints the raw text, and the test goes on with that discarded value.
  auto value = json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

// What a page gets back from one invoke: {"ok": value} or {"error": text}.
json invoke(WebKitWebView* view, const std::string& command, const json& args = json::object()) {
  return js_value(view, "try { return {ok: await window.__fwInternals.invoke(" + json(command).dump() + ", " +
                            args.dump() + ") ?? null}; } catch (e) { return {error: String(e && e.message !== "
                            "undefined ? e.message : e)}; }");
}

// What the handler saw of one call, copied out while the call is being handled so that tests can
// compare it later.
struct SeenCall {
  std::string name;
  json args;
  std::string webview;
  std::string window;
};

// Each test gets a fresh app with one window. Setup stops at the first failed step, so later
// members may still be empty when the teardown runs.
class ContextPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = shell::build_app_context(shell::embedded_page_table());
    ASSERT_TRUE(context.has_value()) << context.error();
    // Returning false tells the framework that no such command exists, which the page sees as a
    // "not found" error. Otherwise the call is recorded before it is resolved, so once invoke
    // returns, the entry is already in seen_.
    builder_.on_command([this](fw::CommandCall& call) {
      if (!handler_present_) return false;
      seen_.push_back({call.name(), call.args(), call.webview_label(), call.window_label()});
      call.resolve({{"handled", call.name()}});
      return true;
    });
    // The context is moved from here and must not be used afterwards; the builder needs it before
    // build() makes the app.
    shell::hand_over_app_context(builder_, std::move(*context));
    auto app = builder_.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(std::move(*app));
    auto window = fw::create_window(app_->handle(), {.label = "tab-1", .title = "test", .width = 800, .height = 600});
    ASSERT_TRUE(window.has_value()) << window.error();
    window_ = *window;
  }

  // The GTK window would outlive the framework's Window object and still signal into it.
  void TearDown() override {
    // Empty when SetUp stopped before the window was made.
    if (window_) window_->destroy();
    window_.reset();
  }

  // Adds the view without an address and then navigates, so every load goes through the same
  // navigate call. A failed add gives null after a recorded failure; a load that times out is
  // recorded too, but the view is still returned.
  WebKitWebView* open(const std::string& label, const std::string& url) {
    auto view = window_->add_webview({.label = label, .url = "", .bounds = {0, 0, 800, 300}});
    EXPECT_TRUE(view.has_value());
    if (!view) return nullptr;
    (*view)->navigate(url);
    wait_loaded((*view)->native(), url);
    return (*view)->native();
  }

  static void wait_loaded(WebKitWebView* view, const std::string& url) {
    // Both conditions are needed: before the load begins the view is not loading either, and only
    // the address tells that state from a finished load. The comparison is exact, so the address
    // must be written just as the engine reports it.
    EXPECT_TRUE(pump_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return !webkit_web_view_is_loading(view) && uri && url == uri;
    })) << "loading " << url;
  }

  // Members are destroyed in reverse order: the window reference goes before the app, and the app
  // before the builder whose handler refers to this fixture.
  fw::Builder builder_;
  std::optional<fw::App> app_;
  std::shared_ptr<fw::Window> window_;
  std::vector<SeenCall> seen_;
  // Cleared by a test to make the handler decline calls that the permission check has already let
  // through.
  bool handler_present_ = true;
};

// The policy in force, as the engine reports it with a violation when an inline script is
// refused; "" when the script ran, which an inline script does at once where no policy stops it.
// Both answers are events: no timer decides between them.
std::string policy_of(WebKitWebView* view) {
  // The listener is in place before the script is added, so the violation cannot be missed. An
  // inline script runs during appendChild, so the flag can be read on the next line; only when it
  // is unset does the body wait for the event.
  const json policy = js_value(view, R"(
    const seen = new Promise(resolve =>
        document.addEventListener("securitypolicyviolation", e => resolve(e.originalPolicy), {once: true}));
    const script = document.createElement("script");
    script.textContent = "window.__policyProbeRan = true;";
    document.documentElement.appendChild(script);
    if (window.__policyProbeRan === true) return "";
    return await seen;)");
  // A missing answer becomes text that is neither empty nor a policy, so it cannot pass for "no
  // policy" and shows up in the failing test's message.
  return policy.is_string() ? policy.get<std::string>() : "(no answer: " + policy.dump() + ")";
}

TEST_F(ContextPages, HeaderPageRunsUnderItsPolicy) {
  WebKitWebView* header = open("header-1", kOrigin + "/header.html");
  // Read before any header state is applied, so this is the page's initial look: host hidden and
  // Back disabled. The globals list would reveal any other enumerable double-underscore name left
  // on window.
  const json state = js_value(header, R"(
    const host = document.getElementById("host");
    return {
      ready: document.documentElement.getAttribute("data-ui"),
      background: getComputedStyle(document.body).backgroundColor,
      hostShown: getComputedStyle(host).display !== "none",
      back: document.querySelector('[data-action="back"]').disabled,
      api: typeof window.applyHeaderState + "," + typeof window.confirmCopied,
      globals: Object.keys(window).filter(k => k.startsWith("__") && k !== "__fwInternals"),
    };)");
  EXPECT_EQ(state["ready"], "ready") << "the header script ran";
  EXPECT_EQ(state["background"], "rgb(20, 20, 20)") << "the nonced style element applies";
  EXPECT_EQ(state["hostShown"], false);
  EXPECT_EQ(state["back"], true);
  EXPECT_EQ(state["api"], "function,function");
  EXPECT_EQ(state["globals"], json::array());

  const json applied = js_value(header, R"(
    window.applyHeaderState({title: "t", host: null, url: "https://a.test/x", loading: true,
                             canGoBack: true, canGoForward: false});
    const host = document.getElementById("host");
    const first = {shown: getComputedStyle(host).display !== "none", tip: host.title,
                   back: document.querySelector('[data-action="back"]').disabled,
                   forward: document.querySelector('[data-action="forward"]').disabled,
                   loading: document.querySelector("header").getAttribute("data-loading")};
    window.applyHeaderState({title: "t", host: "a.test", url: "https://a.test/y", loading: false,
                             canGoBack: false, canGoForward: true});
    return [first, {shown: getComputedStyle(host).display !== "none", text: host.textContent,
                    loading: document.querySelector("header").getAttribute("data-loading")}];)");
  // "back" and "forward" hold the buttons' disabled flags, the inverse of what was passed in:
  // canGoBack true gives false here. With a null host the element stays hidden but still carries
  // the address as its tooltip.
  EXPECT_EQ(applied[0], (json{{"shown", false}, {"tip", "https://a.test/x"}, {"back", false}, {"forward", true},
                              {"loading", "true"}}));
  // The second call replaces the first state in full: the host appears with its text and the
  // loading mark goes from "true" to "false".
  EXPECT_EQ(applied[1], (json{{"shown", true}, {"text", "a.test"}, {"loading", "false"}}));
}

TEST_F(ContextPages, CopyConfirmationLastsUntil1500MsAfterTheLastCall) {
  WebKitWebView* header = open("header-1", kOrigin + "/header.html");
  const std::string read =
      R"(const b = document.querySelector('[data-action="copyLink"]');
         return [b.hasAttribute("data-copied"), b.title, getComputedStyle(b.querySelector(".copied")).display];)";
  // The page's timers run on a clock the test moves: the confirmation's time is the page's own
  // setTimeout, so the test stands in for it instead of pausing.
  run_js(header, R"(
    let now = 0, next = 1, timers = [];
    window.setTimeout = (run, after) => { timers.push({id: next, run, at: now + after}); return next++; };
    window.clearTimeout = (id) => { timers = timers.filter((t) => t.id !== id); };
    window.advanceClock = (by) => {
      now += by;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      due.forEach((t) => t.run());
    };
    return 0;)");
  run_js(header, "window.confirmCopied(); return 0;");
  EXPECT_EQ(js_value(header, read), (json{true, "Copied", "block"}));
  // The first call at 0 is due at 1500, the second at 1000 moves that to 2500, and the clock now
  // stands at 2000. Had the first timer not been cancelled, it would already have fired and the
  // next check would fail. The last two advances reach 2499 and then exactly 2500.
  run_js(header, "window.advanceClock(1000); window.confirmCopied(); window.advanceClock(1000); return 0;");
  EXPECT_EQ(js_value(header, read)[0], true) << "2 s after the first call, 1 s after the second";
  run_js(header, "window.advanceClock(499); return 0;");
  EXPECT_EQ(js_value(header, read)[0], true) << "1499 ms after the last call";
  run_js(header, "window.advanceClock(1); return 0;");
  EXPECT_EQ(js_value(header, read), (json{false, "Copy Link (⇧⌘C)", "none"}));
}

TEST_F(ContextPages, InlineScriptInAServedPageIsBlocked) {
  WebKitWebView* header = open("header-1", kOrigin + "/header.html");
  // Two signs are collected: the flag shows whether the script ran, and the violation count shows
  // that the policy was what stopped it. The event arrives after appendChild returns, hence the
  // pause before counting.
  const json result = js_value(header, R"(
    let violations = 0;
    document.addEventListener("securitypolicyviolation", () => violations++);
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.body.appendChild(script);
    await new Promise(resolve => setTimeout(resolve, 100));
    return {ran: window.__inlineRan === true, violations};)");
  EXPECT_EQ(result["ran"], false);
  EXPECT_GE(result["violations"].get<int>(), 1);
}

// Three views load the same address, so a nonce fixed per page would show up as a repeat.
TEST_F(ContextPages, EachResponseHasItsOwnNonceMatchingItsStyleElement) {
  WebKitWebView* first = open("header-1", kOrigin + "/header.html");
  WebKitWebView* second = open("header-2", kOrigin + "/header.html");
  WebKitWebView* third = open("header-3", kOrigin + "/header.html");
  std::vector<std::string> nonces;
  for (WebKitWebView* view : {first, second, third}) {
    const std::string policy = policy_of(view);
    std::smatch match;
    // A policy that lists a nonce makes engines ignore 'unsafe-inline', so the nonce is what
    // admits the style element. The digits are captured for comparison with the page.
    ASSERT_TRUE(std::regex_search(policy, match, std::regex("style-src 'self' 'unsafe-inline' 'nonce-([0-9]+)'")))
        << policy;
    // Read through the property, since engines hide the nonce attribute's value from scripts once
    // the element is in a document.
    EXPECT_EQ(js_value(view, "return document.querySelector('style').nonce;"), match[1].str());
    // A SHA-256 digest is 32 bytes, which is 44 characters in base64. The semicolon right after
    // the second hash means exactly two hashes and no further script source.
    EXPECT_TRUE(std::regex_search(policy, std::regex("script-src 'self' 'sha256-[^']{44}' 'sha256-[^']{44}';")))
        << policy;
    EXPECT_TRUE(policy.starts_with("default-src 'self'; ")) << policy;
    nonces.push_back(match[1]);
  }
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_NE(nonces[0], nonces[2]);
}

// The offline and crash pages share one stylesheet of the table, which their policy admits.
TEST_F(ContextPages, TheFullWindowPagesTakeTheSharedStylesheet) {
  // Gives the labels tab-20 and tab-21.
  int number = 20;
  for (const std::string path : {"/offline.html", "/crashed.html"}) {
    WebKitWebView* view = open("tab-" + std::to_string(number++), kOrigin + path);
    // Waits for the load event so that the stylesheet has been applied, but checks readyState
    // first: a listener added after the event would wait for ever.
    const json look = js_value(view, R"(
      await new Promise((resolve) => document.readyState === "complete" ? resolve() : addEventListener("load", resolve));
      return {background: getComputedStyle(document.body).backgroundColor,
              radius: getComputedStyle(document.getElementById("retry")).borderTopLeftRadius};)");
    EXPECT_EQ(look["background"], "rgb(10, 10, 10)") << path;
    EXPECT_EQ(look["radius"], "999px") << path;
  }
}

TEST_F(ContextPages, MissesAreErrorsAndScriptsCarryNoPolicy) {
  WebKitWebView* script = open("header-1", kOrigin + "/header.js");
  EXPECT_EQ(policy_of(script), "") << "a script shown as a document runs under no policy";
  // No index page stands behind "/", a shortened extension does not match, and paths are
  // case-sensitive.
  for (const std::string path : {"/", "/nothing.html", "/header.htm", "/HEADER.html"}) {
    // No command is invoked in this test, so the count stays 0 and the path alone tells the labels
    // apart, as in "probe0/nothing.html". The view is added here rather than by open() because the
    // signal must be connected before the navigation starts.
    auto view = window_->add_webview({.label = "probe" + std::to_string(seen_.size()) + path, .bounds = {0, 0, 10, 10}});
    ASSERT_TRUE(view.has_value());
    bool failed = false;
    g_signal_connect(
        (*view)->native(), "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return FALSE;
        }),
        &failed);
    (*view)->navigate(kOrigin + path);
    EXPECT_TRUE(pump_until([&] { return failed; })) << path;
    // The handler writes to a local of this loop pass, so it must be gone before the pass ends,
    // even when the wait timed out.
    g_signal_handlers_disconnect_by_data((*view)->native(), &failed);
  }
}

TEST_F(ContextPages, HeaderWebviewsReachTheDispatcher) {
  WebKitWebView* header = open("header-1", kOrigin + "/header.html");
  EXPECT_EQ(invoke(header, "header_action", {{"action", "back"}}), (json{{"ok", {{"handled", "header_action"}}}}));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].name, "header_action");
  EXPECT_EQ(seen_[0].args, (json{{"action", "back"}}));
  EXPECT_EQ(seen_[0].webview, "header-1");
  EXPECT_EQ(seen_[0].window, "tab-1");

  // A click on a button is what the page really sends.
  run_js(header, R"(document.querySelector('[data-action="reload"]').click(); return 0;)");
  // A click returns before its command has been delivered, unlike invoke, which waits for the
  // reply.
  ASSERT_TRUE(pump_until([&] { return seen_.size() == 2; }));
  EXPECT_EQ(seen_[1].args, (json{{"action", "reload"}}));

  // The framework's window commands are its own and never reach the application.
  EXPECT_EQ(invoke(header, "plugin:window|internal_toggle_maximize"), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke(header, "plugin:window|start_dragging"), (json{{"ok", nullptr}}));
  EXPECT_EQ(seen_.size(), 2u);

  // With the handler declining, the error is "not found" and not the permission text, so the call
  // passed the check and failed only at the lookup.
  handler_present_ = false;
  EXPECT_EQ(invoke(header, "header_action", {{"action", "back"}}),
            (json{{"error", "Command header_action not found"}}));
}

TEST_F(ContextPages, EveryOtherCallerAndCommandIsRefused) {
  WebKitWebView* content = open("tab-1", kOrigin + "/offline.html");
  WebKitWebView* header = open("header-1", kOrigin + "/header.html");
  // An empty suffix after "header-" is still admitted, while a capital H is not: the label match
  // is case-sensitive.
  WebKitWebView* bare = open("header-", kOrigin + "/header.html");
  WebKitWebView* capital = open("Header-1", kOrigin + "/header.html");

  auto remote = window_->add_webview({.label = "header-2", .bounds = {0, 0, 10, 10}});
  ASSERT_TRUE(remote.has_value());
  // The base address gives this page a service origin although its label has the admitted form, so
  // its refusal below rests on where the page comes from and not on the label.
  webkit_web_view_load_html((*remote)->native(), "<p>service</p>", "https://app.brannowick.example/");
  wait_loaded((*remote)->native(), "https://app.brannowick.example/");

  const json refused_action = {{"error", "Command header_action not allowed by ACL"}};
  EXPECT_EQ(invoke(content, "header_action", {{"action", "back"}}), refused_action) << "content webview";
  EXPECT_EQ(invoke(capital, "header_action", {{"action", "back"}}), refused_action) << "Header-1";
  EXPECT_EQ(invoke((*remote)->native(), "header_action", {{"action", "back"}}), refused_action) << "remote page";
  EXPECT_EQ(invoke(bare, "header_action", {{"action", "back"}}).contains("ok"), true) << "header-";

  // Even the header webview gets only its own commands. An unknown command is answered with the
  // permission text, not "not found", so the check comes before any lookup.
  for (WebKitWebView* view : {content, header}) {
    EXPECT_EQ(invoke(view, "plugin:clipboard-manager|read_text"),
              (json{{"error", "Command plugin:clipboard-manager|read_text not allowed by ACL"}}));
    EXPECT_EQ(invoke(view, "no_such_command"), (json{{"error", "Command no_such_command not allowed by ACL"}}));
  }
  // The same command succeeds from a header webview; here the content webview's label makes the
  // difference.
  EXPECT_EQ(invoke(content, "plugin:window|start_dragging"),
            (json{{"error", "Command plugin:window|start_dragging not allowed by ACL"}}));
  EXPECT_EQ(seen_.size(), 1u) << "only the header- call reached the handler";

  // The shell itself may still send a webview from a service page to the offline page.
  (*remote)->navigate(kOrigin + "/offline.html?retry=x");
  wait_loaded((*remote)->native(), kOrigin + "/offline.html?retry=x");
}

TEST_F(ContextPages, OfflineRetryFollowsOnlyWebAddresses) {
  struct Case {
    std::string query;
    std::string expected;  // empty: the button does nothing
  };
  // The query is decoded as form data: "a+b%3Fc%3D1" becomes "a b?c=1", and the space is then
  // written as %20 in the requested address. A leading "+" becomes a leading space, so that value
  // no longer starts with http. The scheme is compared case-sensitively, which is why "HTTPS:"
  // does nothing.
  const Case cases[] = {
      {"?retry=https%3A%2F%2Fapp.brannowick.example%2Fa+b%3Fc%3D1", "https://app.brannowick.example/a%20b?c=1"},
      {"?retry=http%3A%2F%2Flocalhost%3A8080%2F", "http://localhost:8080/"},
      {"", ""},
      {"?retry=", ""},
      {"?retry=HTTPS%3A%2F%2Fapp.brannowick.example%2F", ""},
      {"?retry=javascript%3Aalert(1)", ""},
      {"?retry=+https%3A%2F%2Fapp.brannowick.example%2F", ""},
  };
  // After the click, the page itself goes to this address, from a timer set after the click: a
  // navigation the click started starts first, and the shell is asked for each as it starts.
  const std::string sentinel = "https://app.brannowick.example/after-the-click";
  int n = 0;
  for (const auto& c : cases) {
    WebKitWebView* view = open("tab-" + std::to_string(10 + n++), kOrigin + "/offline.html" + c.query);
    std::vector<std::string> requested;
    // Connected after open() has finished, so the load of the offline page itself is not in the
    // list.
    const gulong id = g_signal_connect(
        view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
          if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
          auto* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          static_cast<std::vector<std::string>*>(data)->push_back(
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
          // Each navigation is recorded and then dropped, so nothing is fetched and the page stays
          // in place to run the timer that requests the sentinel.
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }),
        &requested);
    run_js(view, "document.getElementById('retry').click(); return 0;");
    run_js(view, "setTimeout(() => { location.href = " + json(sentinel).dump() + "; }); return 0;");
    EXPECT_TRUE(pump_until([&] { return std::ranges::find(requested, sentinel) != requested.end(); })) << c.query;
    // Comparing the whole list checks order and number: a followed retry gives exactly two
    // requests, and a refused one leaves the sentinel alone.
    const std::vector<std::string> expected =
        c.expected.empty() ? std::vector<std::string>{sentinel} : std::vector<std::string>{c.expected, sentinel};
    EXPECT_EQ(requested, expected) << c.query;
    // The list is local to this pass while the view lives on, so the handler must not stay
    // connected.
    g_signal_handler_disconnect(view, id);
  }
}

}  // namespace
