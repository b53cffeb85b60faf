#include "navigation/navigation.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "fw/runtime.h"
#include "platform/browser.h"
#include "navigation/agenda_refresh.h"
#include "navigation/authentication.h"
#include "navigation/document_origin.h"
#include "navigation/link_router.h"
#include "navigation/popup.h"
#include "navigation/user_activation.h"
#include "navigation/view_state.h"
#include "plan/header_sync.h"
#include "platform/platform.h"
#include "state/shell.h"
#include "tabs/closing.h"
#include "tabs/crash_page.h"
#include "tabs/downloads.h"
#include "tabs/takeover_notice.h"
#include "tabs/handlers.h"
#include "tabs/page_dialogs.h"
#include "tabs/header_sync.h"
#include "tabs/https_upgrade.h"
#include "tabs/tabs.h"
#include "urls/urls.h"

namespace shell {
namespace {

constexpr std::string_view kAboutBlank = "about:blank";

// What every handler of one content or popup webview holds: its own copy of the app handle and
// the label of the webview. What they share about the view is its ViewState.
struct ContentView {
  fw::AppHandle app;
  std::string label;
};

// A related view handed to the engine that waits for its window.
struct RequestedWindow {
  fw::AppHandle app;
  std::string address;
  fw::PendingView view;
  FeaturesSlot features;
};

std::string request_address(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The main frame's document is about to be shown: the address it comes from decides whether
// it may. Every way a page changes its top-level document (its script, a form, a refresh, a
// link into the top frame, an opener, a redirect) ends here before anything of it renders.
bool on_main_document(const ContentView& content, WebKitWebView* view, const std::string& address) {
  auto webview = content.app.webview(content.label);
  if (!webview) return false;
  if (show_main_document(content.app, *webview, address)) return true;
  if (!view_state(view).has_own_page) leave_outside_page_soon(content.app, content.label);
  return false;
}

// A navigation to a telephone, SMS or mail address: the top-level document's goes to the
// system's handler. The engine does not say which frame navigates, and a frame's own script
// must not reach the system, so only a navigation the user's own click started is handed over.
bool navigation_may_proceed(const ContentView& content, WebKitWebView* view, WebKitNavigationAction* action,
                            const std::string& address) {
  if (urls::classify_navigation(address) == urls::NavigationVerdict::hand_off &&
      (!webkit_navigation_action_is_user_gesture(action) || !may_hand_off(view, content.label, plan::Gesture::yes))) {
    return false;
  }
  return tab_navigation_handler(content.app, address);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& content = *static_cast<ContentView*>(data);
  bool proceed = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;  // a frame's, or a resource
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    if (!load_over_https_instead(content.app, view, uri ? uri : "") && on_main_document(content, view, uri ? uri : "")) {
      return FALSE;  // the engine's default: shown, or downloaded
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string address = request_address(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    proceed = navigation_may_proceed(content, view, action, address);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link with a target: a window may open only for what renders in one. The engine then
    // asks for the view through "create".
    const auto& hosts = get_shell_state(content.app).config.origin_hosts;
    switch (urls::classify_new_window(address, false, hosts)) {
      case urls::NewWindowVerdict::open_outside:
        if (may_hand_off(view, content.label, gesture_of(action))) open_in_browser(content.app, address);
        proceed = false;
        break;
      case urls::NewWindowVerdict::deny: proceed = false; break;
      case urls::NewWindowVerdict::popup:
      case urls::NewWindowVerdict::tab: proceed = true; break;
    }
  } else {
    return FALSE;
  }
  if (proceed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Ends the wait for the window; the request, and the view when it was not taken out, go with it.
void stop_waiting(WebKitWebView* view, gpointer data);

// A window opened on a blank address shows whatever its opener writes into it: it is shown only
// when its document belongs to a host that renders in the window. An outside frame's blank
// window (a sign-in form written into it) never appears; the view is dropped, which closes it.
void open_blank_window_of_allowed_origin(const fw::AppHandle& app, const std::string& address,
                                         const WindowFeatures& features, fw::PendingView view) {
  WebKitWebView* native = view.get();
  auto held = std::make_shared<fw::PendingView>(std::move(view));
  read_document_origin(native, [app, address, features, held](std::optional<std::string> origin) {
    if (!origin || !may_show_document_origin(get_shell_state(app).config.origin_hosts, *origin)) {
      std::fprintf(stderr, "shell: a blank window of %s is not shown\n", origin ? origin->c_str() : "an unknown origin");
      return;
    }
    (void)open_requested_window(app, address, features, std::move(*held));
  });
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto& requested = *static_cast<RequestedWindow*>(data);
  fw::AppHandle app = requested.app;
  std::string address = std::move(requested.address);
  fw::PendingView owned = std::move(requested.view);
  WindowFeatures features = requested.features->value_or(features_of(view));
  stop_waiting(view, data);
  if (!is_blank_address(address)) {
    (void)open_requested_window(app, address, features, std::move(owned));
    return;
  }
  open_blank_window_of_allowed_origin(app, address, features, std::move(owned));
}

// The page closed the window before the engine showed it.
void on_closed_before_shown(WebKitWebView* view, gpointer data) { stop_waiting(view, data); }

void stop_waiting(WebKitWebView* view, gpointer data) {
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_closed_before_shown), data);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_ready_to_show), data);
}

void free_requested_window(gpointer data, GClosure*) {
  std::unique_ptr<RequestedWindow> owned(static_cast<RequestedWindow*>(data));
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const auto& content = *static_cast<ContentView*>(data);
  std::string address = request_address(webkit_navigation_action_get_request(action));
  if (!may_open_window(content.app, view, content.label, action, address)) return nullptr;
  fw::PendingView related = handle_new_window(content.app, view, address);
  if (!related) return nullptr;
  WebKitWebView* answer = related.get();
  FeaturesSlot features = read_features_soon(answer);
  auto requested =
      std::make_unique<RequestedWindow>(RequestedWindow{content.app, std::move(address), std::move(related), features});
  RequestedWindow* waiting = requested.release();
  g_signal_connect_data(answer, "ready-to-show", G_CALLBACK(on_ready_to_show), waiting, free_requested_window,
                        GConnectFlags(0));
  g_signal_connect(answer, "close", G_CALLBACK(on_closed_before_shown), waiting);
  return GTK_WIDGET(answer);
}

void on_navigation_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& content = *static_cast<ContentView*>(data);
  auto webview = content.app.webview(content.label);
  if (!webview) return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The address here is the new one only for loads the shell started; what a page starts
      // itself is decided on its document's response.
      handle_page_load(content.app, *webview, address, PageLoadStage::started);
      break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED:
      // The last guard: a document that got past the response decision without one (the
      // engine commits some, such as a blank page, without asking).
      if (urls::classify_page_load(get_shell_state(content.app).config.origin_hosts, address) !=
          urls::PageVerdict::stay) {
        view_state(view).has_own_page = false;
        if (!show_main_document(content.app, *webview, address)) leave_outside_page_soon(content.app, content.label);
        break;
      }
      view_state(view).has_own_page = address != kAboutBlank;
      // Only a page of the service counts as shown: an address the engine will not load (a
      // port it blocks) commits a blank document in its place, and the offline page is where
      // the spent trips home end; neither may start the trips again.
      if (!is_blank_address(address) && !urls::is_offline_page(address) && !urls::is_crash_page(address)) {
        view_state(view).sent_home = false;
      }
      if (is_blank_address(address)) {
        check_blank_document(content.app, content.label);
      } else {
        forget_blank_document(view);
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      if (is_blank_address(address)) check_blank_document(content.app, content.label);
      handle_page_load(content.app, *webview, address, PageLoadStage::finished);
      break;
  }
}

// A page the webview is being taken off gets no error page of the engine's: that would be a
// new load of the same address. An outside page the tab could not even reach still goes to
// the system browser; a load the shell refused or that gave way to another is over already.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data) {
  const auto& content = *static_cast<ContentView*>(data);
  const std::string address = failing_uri ? failing_uri : "";
  const auto& hosts = get_shell_state(content.app).config.origin_hosts;
  const urls::PageVerdict verdict = urls::classify_page_load(hosts, address);
  if (verdict == urls::PageVerdict::stay) return FALSE;
  const bool refused_or_replaced =
      error && (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED));
  if (!refused_or_replaced) (void)on_main_document(content, view, address);
  return TRUE;
}

void on_title_changed(WebKitWebView*, GParamSpec*, gpointer data) {
  sync_tab_headers(static_cast<ContentView*>(data)->app);
}

// The page closes its own window (window.close() in a window that a script opened): a popup
// goes at once, a tab through its close button's path.
void on_close(WebKitWebView*, gpointer data) {
  const auto& content = *static_cast<ContentView*>(data);
  if (auto window = content.app.window(content.label)) window->close();
}

void free_content_view(gpointer data, GClosure*) { std::unique_ptr<ContentView> owned(static_cast<ContentView*>(data)); }

template <class Handler>
void connect(WebKitWebView* view, const char* signal, Handler handler, const ContentView& content) {
  g_signal_connect_data(view, signal, G_CALLBACK(handler), std::make_unique<ContentView>(content).release(),
                        free_content_view, GConnectFlags(0));
}

void add_link_router(WebKitWebView* view, const ShellConfig& config) {
  const std::string script = link_router_script(urls::allowed_hosts(config.origin_hosts));
  g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
}

// The tab record follows every http or https address off the shell's origin that its content
// webview sets out for, including pages that are then sent outside.
void note_tab_address(const fw::AppHandle& app, const std::string& label, const std::string& address) {
  auto tabs = lock_tabs_state(get_shell_state(app));
  if (TabRecord* record = find_tab(*tabs, label)) {
    if (address != kAboutBlank) record->navigated = true;
    if (plan::is_tab_url(address, urls::is_shell_origin(address))) record->url = address;
  }
}

fw::rt::Task<void> post_close_on_main(fw::AppHandle app, std::string label) {
  (void)app.run_on_main_thread([app, label] { close_window_on_main(app, label); });
  co_return;
}

}  // namespace

void configure_content_webview(const fw::AppHandle& app, const fw::Webview& webview) {
  WebKitWebView* view = webview.native();
  if (!view) return;
  add_link_router(view, get_shell_state(app).config);
  install_authentication_guard(webview, get_shell_state(app).config.origin_hosts);
  install_download_guard(app, webview);
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  track_user_activation(webview);
  show_crash_page_when_the_process_ends(app, webview);
  announce_takeovers(app, webview);
  const ContentView content{app, webview.label()};
  connect(view, "decide-policy", on_decide_policy, content);
  connect(view, "create", on_create, content);
  connect(view, "load-changed", on_navigation_load_changed, content);
  connect(view, "load-failed", on_load_failed, content);
  connect(view, "notify::title", on_title_changed, content);
  connect(view, "close", on_close, content);
}

bool tab_navigation_handler(const fw::AppHandle& app, std::string_view address) {
  switch (urls::classify_navigation(address)) {
    case urls::NavigationVerdict::allow: return true;
    case urls::NavigationVerdict::hand_off: open_in_browser(app, std::string(address)); return false;
    case urls::NavigationVerdict::block: return false;
  }
  return false;
}

fw::PendingView handle_new_window(const fw::AppHandle& app, WebKitWebView* opener, const std::string& address) {
  const auto& hosts = get_shell_state(app).config.origin_hosts;
  // Whether the page asked for a size decides between a tab and a popup, never whether a
  // window opens at all.
  switch (urls::classify_new_window(address, false, hosts)) {
    case urls::NewWindowVerdict::deny: return nullptr;
    case urls::NewWindowVerdict::open_outside: open_in_browser(app, address); return nullptr;
    case urls::NewWindowVerdict::popup:
    case urls::NewWindowVerdict::tab: break;
  }
  return fw::new_related_view(opener);
}

bool open_requested_window(const fw::AppHandle& app, const std::string& address, const WindowFeatures& features,
                           fw::PendingView view) {
  const auto& hosts = get_shell_state(app).config.origin_hosts;
  std::expected<void, std::string> opened;
  switch (urls::classify_new_window(address, features.size.has_value(), hosts)) {
    case urls::NewWindowVerdict::deny: return false;
    case urls::NewWindowVerdict::open_outside: open_in_browser(app, address); return false;
    case urls::NewWindowVerdict::tab: {
      auto tab = create_tab(app, address, true, view.get());
      if (!tab) opened = std::unexpected(tab.error());
      break;
    }
    case urls::NewWindowVerdict::popup: opened = open_popup(app, features, std::move(view)); break;
  }
  if (!opened) {
    std::fprintf(stderr, "shell: could not open a window for %s: %s\n", address.c_str(), opened.error().c_str());
    return false;
  }
  return true;
}

void handle_page_load(const fw::AppHandle& app, const fw::Webview& webview, const std::string& address,
                      PageLoadStage stage) {
  if (stage == PageLoadStage::finished) {
    sync_tab_headers(app);
    // A sign-in ends on a service page that a redirect reached: the load that started went to
    // the sign-in page, before the session existed.
    if (urls::is_service_host(get_shell_state(app).config.origin_hosts, address)) refresh_agenda_when_stale(app);
    return;
  }
  if (!address.empty()) note_tab_address(app, webview.label(), address);
  refresh_agenda_when_stale(app);
}

bool show_main_document(const fw::AppHandle& app, const fw::Webview& webview, const std::string& address) {
  Shell& shell = get_shell_state(app);
  note_tab_address(app, webview.label(), address);
  switch (urls::classify_page_load(shell.config.origin_hosts, address)) {
    case urls::PageVerdict::stay: return true;
    case urls::PageVerdict::open_outside:
      if (webview.native() && may_hand_off(webview.native(), webview.label(), plan::Gesture::unknown)) {
        open_in_browser(app, address);
      }
      return false;
    case urls::PageVerdict::leave: return false;
  }
  return false;
}

bool leave_outside_page(const fw::AppHandle& app, const std::shared_ptr<fw::Webview>& webview) {
  if (!webview) return false;
  const std::string label = webview->label();
  // The engine would go on loading the page in the background of a history step.
  if (WebKitWebView* view = webview->native()) webkit_web_view_stop_loading(view);
  auto snapshot = platform::query_page_snapshot(webview);
  if (snapshot && snapshot->canGoBack) {
    run_header_action(app, label, "back");
    return true;
  }
  Shell& shell = get_shell_state(app);
  bool opened_by_page = false;
  {
    auto tabs = lock_tabs_state(shell);
    if (const TabRecord* record = find_tab(*tabs, label)) opened_by_page = record->opened_by_page;
  }
  if (label.starts_with("popup-") || opened_by_page) {
    close_window_later(app, label);
    return true;
  }
  // A home page that itself leads outside would send the tab round for ever, opening the
  // browser each time: the second trip home without a page shown in between stops there.
  WebKitWebView* view = webview->native();
  if (!view || std::exchange(view_state(view).sent_home, true)) return false;
  webview->navigate(shell.config.home_url.href());
  return true;
}

namespace {

struct LeaveLater {
  fw::AppHandle app;
  std::string label;
};

gboolean leave_now(gpointer data) {
  std::unique_ptr<LeaveLater> leave(static_cast<LeaveLater*>(data));
  auto webview = leave->app.webview(leave->label);
  if (!webview || !webview->native()) return G_SOURCE_REMOVE;
  view_state(webview->native()).leave_queued = false;
  // A home page the engine will not load, or that itself leads outside, leaves the tab with
  // nothing to show: once the trips home are spent, it shows that it cannot reach the service.
  if (!leave_outside_page(leave->app, webview)) {
    webview->navigate(offline_page_address(get_shell_state(leave->app).config.home_url.href()));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void leave_outside_page_soon(const fw::AppHandle& app, const std::string& label) {
  auto webview = app.webview(label);
  if (!webview || !webview->native()) return;
  // One page to leave, one leave: the refused load and the blank document it leaves behind
  // both ask for it, in an order the engine does not fix. A second leave would act on the
  // page the first one led to (the home page, or the offline page) and start a trip too many.
  if (std::exchange(view_state(webview->native()).leave_queued, true)) return;
  g_idle_add(leave_now, std::make_unique<LeaveLater>(LeaveLater{app, label}).release());
}

void close_window_later(const fw::AppHandle& app, std::string label) {
  fw::rt::spawn(post_close_on_main(app, std::move(label)));
}

}  // namespace shell
