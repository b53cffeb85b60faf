#include "navigation/navigation.h"

#include <cstdio>
#include <memory>
#include <set>
#include <utility>

#include "fw/runtime.h"
#include "platform/browser.h"
#include "navigation/agenda_refresh.h"
#include "navigation/link_router.h"
#include "plan/header_sync.h"
#include "platform/platform.h"
#include "state/shell.h"
#include "tabs/closing.h"
#include "tabs/handlers.h"
#include "tabs/header_sync.h"
#include "tabs/tabs.h"
#include "urls/urls.h"

namespace shell {
namespace {

constexpr const char* kProductName = "Brannowick";
constexpr std::string_view kAboutBlank = "about:blank";
constexpr WindowFeatures::Extent kDefaultPopupSize{800, 600};

// What every handler of one content or popup webview holds: its own copy of the app handle and
// the label of the webview.
struct ContentView {
  fw::AppHandle app;
  std::string label;
  bool start_unseen = false;  // load-changed only: a load started without an address yet
};

// Webviews sent to the home address to leave a page, until a page is shown in them. UI thread.
std::set<std::string, std::less<>>& labels_sent_home() {
  static std::set<std::string, std::less<>> labels;
  return labels;
}

// What the page asked for, as read right after the engine took the view.
using FeaturesSlot = std::shared_ptr<std::optional<WindowFeatures>>;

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

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& content = *static_cast<ContentView*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string address = request_address(webkit_navigation_action_get_request(action));
  bool proceed = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    proceed = tab_navigation_handler(content.app, address);
  } else {
    // A link with a target: a window may open only for what renders in one. The engine then
    // asks for the view through "create".
    const auto& hosts = get_shell_state(content.app).config.origin_hosts;
    switch (urls::classify_new_window(address, false, hosts)) {
      case urls::NewWindowVerdict::open_outside:
        open_in_browser(content.app, address);
        proceed = false;
        break;
      case urls::NewWindowVerdict::deny: proceed = false; break;
      case urls::NewWindowVerdict::popup:
      case urls::NewWindowVerdict::tab: proceed = true; break;
    }
  }
  if (proceed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

WindowFeatures features_of(WebKitWebView* view) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  WindowFeatures features;
  // What the page did not ask for is still zero here (see read_features_soon).
  if (geometry.width > 0 || geometry.height > 0) {
    features.size = WindowFeatures::Extent{geometry.width > 0 ? geometry.width : kDefaultPopupSize.width,
                                           geometry.height > 0 ? geometry.height : kDefaultPopupSize.height};
  }
  if (geometry.x != 0 || geometry.y != 0) features.position = WindowFeatures::Point{geometry.x, geometry.y};
  return features;
}

struct FeaturesRead {
  WebKitWebView* view;  // a reference of its own
  FeaturesSlot slot;
};

gboolean read_features(gpointer data) {
  std::unique_ptr<FeaturesRead> read(static_cast<FeaturesRead*>(data));
  if (!*read->slot) *read->slot = features_of(read->view);
  g_object_unref(read->view);
  return G_SOURCE_REMOVE;
}

// The engine writes the page's window features into the new view's properties as soon as
// "create" has returned, and later overwrites them with the window rectangle it works out
// itself (at least 100 x 100, also when the page asked for no size). The first main-loop turn
// after "create" sees the page's own request; nothing the engine sends later runs before a
// high-priority idle.
void read_features_soon(WebKitWebView* view, FeaturesSlot slot) {
  auto read = std::make_unique<FeaturesRead>(FeaturesRead{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(slot)});
  g_idle_add_full(G_PRIORITY_HIGH, read_features, read.release(), nullptr);
}

// Ends the wait for the window; the request, and the view when it was not taken out, go with it.
void stop_waiting(WebKitWebView* view, gpointer data);

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto& requested = *static_cast<RequestedWindow*>(data);
  fw::AppHandle app = requested.app;
  std::string address = std::move(requested.address);
  fw::PendingView owned = std::move(requested.view);
  WindowFeatures features = requested.features->value_or(features_of(view));
  stop_waiting(view, data);
  (void)open_requested_window(app, address, features, std::move(owned));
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
  fw::PendingView related = handle_new_window(content.app, view, address);
  if (!related) return nullptr;
  WebKitWebView* answer = related.get();
  auto features = std::make_shared<std::optional<WindowFeatures>>();
  read_features_soon(answer, features);
  auto requested =
      std::make_unique<RequestedWindow>(RequestedWindow{content.app, std::move(address), std::move(related), features});
  RequestedWindow* waiting = requested.release();
  g_signal_connect_data(answer, "ready-to-show", G_CALLBACK(on_ready_to_show), waiting, free_requested_window,
                        GConnectFlags(0));
  g_signal_connect(answer, "close", G_CALLBACK(on_closed_before_shown), waiting);
  return GTK_WIDGET(answer);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& content = *static_cast<ContentView*>(data);
  auto webview = content.app.webview(content.label);
  if (!webview) return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:  // a server redirect starts the load of another address
      // The first load of a view made for a page's window.open starts before the view knows
      // its address; it is looked at once the page commits.
      content.start_unseen = address.empty();
      if (!content.start_unseen) handle_page_load(content.app, *webview, address, PageLoadStage::started);
      break;
    case WEBKIT_LOAD_COMMITTED:
      labels_sent_home().erase(content.label);
      if (std::exchange(content.start_unseen, false)) {
        handle_page_load(content.app, *webview, address, PageLoadStage::started);
      }
      break;
    case WEBKIT_LOAD_FINISHED: handle_page_load(content.app, *webview, address, PageLoadStage::finished); break;
  }
}

// A page the webview is being taken off gets no error page of the engine's: that would be a
// new load of the same address.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError*, gpointer data) {
  const auto& content = *static_cast<ContentView*>(data);
  const auto& hosts = get_shell_state(content.app).config.origin_hosts;
  return urls::classify_page_load(hosts, failing_uri ? failing_uri : "") == urls::PageVerdict::stay ? FALSE : TRUE;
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

std::expected<void, std::string> open_popup(const fw::AppHandle& app, const WindowFeatures& features,
                                            fw::PendingView view) {
  Shell& shell = get_shell_state(app);
  std::uint32_t number;
  {
    auto tabs = lock_tabs_state(shell);
    number = ++tabs->next_tab_number;
  }
  const std::string label = "popup-" + std::to_string(number);
  const auto size = features.size.value_or(kDefaultPopupSize);
  auto window = fw::create_window(app, {.label = label,
                                        .title = kProductName,
                                        .width = static_cast<double>(size.width),
                                        .height = static_cast<double>(size.height),
                                        .visible = false});
  if (!window) return std::unexpected(window.error());
  if (features.position) gtk_window_move((*window)->native(), features.position->x, features.position->y);
  auto content = (*window)->add_webview({.label = label, .adopt = view.get()});
  if (!content) return std::unexpected(content.error());
  // A popup's one webview fills its window and follows its size.
  gtk_widget_set_halign(GTK_WIDGET(view.get()), GTK_ALIGN_FILL);
  gtk_widget_set_valign(GTK_WIDGET(view.get()), GTK_ALIGN_FILL);
  configure_content_webview(app, **content);
  (*window)->show();
  (*window)->focus();
  install_permission_guard(**content, shell.config.origin_hosts);
  install_fullscreen_tracker(**content, *window);
  track_loading(**content);
  return {};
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
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  const ContentView content{app, webview.label()};
  connect(view, "decide-policy", on_decide_policy, content);
  connect(view, "create", on_create, content);
  connect(view, "load-changed", on_load_changed, content);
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
    return;
  }
  Shell& shell = get_shell_state(app);
  {
    auto tabs = lock_tabs_state(shell);
    if (TabRecord* record = find_tab(*tabs, webview.label())) {
      if (address != kAboutBlank) record->navigated = true;
      if (plan::is_tab_url(address, urls::is_shell_origin(address))) record->url = address;
    }
  }
  switch (urls::classify_page_load(shell.config.origin_hosts, address)) {
    case urls::PageVerdict::stay: break;
    case urls::PageVerdict::open_outside:
      open_in_browser(app, address);
      leave_outside_page(app, app.webview(webview.label()));
      break;
    case urls::PageVerdict::leave: leave_outside_page(app, app.webview(webview.label())); break;
  }
  refresh_agenda_when_stale(app);
}

void leave_outside_page(const fw::AppHandle& app, const std::shared_ptr<fw::Webview>& webview) {
  if (!webview) return;
  const std::string label = webview->label();
  // The engine would go on loading the page in the background of a history step.
  if (WebKitWebView* view = webview->native()) webkit_web_view_stop_loading(view);
  auto snapshot = platform::query_page_snapshot(webview);
  if (snapshot && snapshot->canGoBack) {
    run_header_action(app, label, "back");
    return;
  }
  Shell& shell = get_shell_state(app);
  bool opened_by_page = false;
  {
    auto tabs = lock_tabs_state(shell);
    if (const TabRecord* record = find_tab(*tabs, label)) opened_by_page = record->opened_by_page;
  }
  if (label.starts_with("popup-") || opened_by_page) {
    close_window_later(app, label);
    return;
  }
  // A home page that itself leads outside would send the tab round for ever, opening the
  // browser each time: the second trip home without a page shown in between stops there.
  if (!labels_sent_home().insert(label).second) return;
  webview->navigate(shell.config.home_url.href());
}

void close_window_later(const fw::AppHandle& app, std::string label) {
  fw::rt::spawn(post_close_on_main(app, std::move(label)));
}

}  // namespace shell
