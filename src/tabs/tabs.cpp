/*
 * Opens tab windows, brings existing ones to the front and carries the last service address over
 * to the next start. Showing a tab and opening a service link both look for a tab that is already
 * there and fall back to create_tab, which adds the record, builds the window with its content and
 * header views, and then makes the tab active. Records, tab counter and active label are shared in
 * TabsState; its lock is held only for short reads and updates, not while windows are built or
 * shown.
 */
#include "tabs/tabs.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/folders.h"
#include "config/own_files.h"
#include "context/app_context.h"
#include "fw/file.h"
#include "fw/runtime.h"
#include "fw/startup_trace.h"
#include "fw/website_data.h"
#include "navigation/navigation.h"
#include "plan/header_sync.h"
#include "plan/last_url.h"
#include "plan/layout.h"
#include "plan/tabs.h"
#include "platform/platform.h"
#include "tabs/handlers.h"
#include "tabs/page_dialogs.h"
#include "tabs/header_recovery.h"
#include "tabs/layout.h"
#include "urls/urls.h"

namespace shell {
namespace {

constexpr const char* kProductName = "Brannowick";

std::string header_page_address() { return std::string(urls::kShellOrigin) + "/header.html"; }

// The header page may show itself and nothing else.
gboolean header_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
  // Returning TRUE tells the engine that the decision is settled here, so every navigation or
  // new-window request must be used or ignored before it. A missing address is checked as empty
  // text, since a string_view cannot be built from null.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (header_navigation_handler(uri ? uri : "")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Response decisions are left to the engine's default handling.
  return FALSE;
}

// A header page never opens a window.
GtkWidget* header_new_window_handler(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The window is restored and shown before focus is asked for, as one that is not on screen cannot
// take it.
void bring_to_front(fw::Window& window) {
  window.unminimize();
  window.show();
  window.focus();
}

}  // namespace

bool header_navigation_handler(std::string_view address) { return urls::is_shell_page(address, "/header.html"); }

std::expected<NewTab, std::string> create_tab(const fw::AppHandle& app, const std::string& address,
                                              bool opened_by_page, WebKitWebView* requested_view) {
  Shell& shell = get_shell_state(app);
  std::uint32_t number;
  {
    // Counting up and reading happen under one lock, so two calls cannot get the same number. A
    // tab that fails to build does not give its number back.
    auto tabs = lock_tabs_state(shell);
    number = ++tabs->next_tab_number;
  }
  const std::string label = plan::tab_label(number);
  const std::string header = plan::header_label(number);

  // A parsed address is loaded in its normalized form; one that does not parse is replaced by the
  // home page.
  std::string content_address;
  if (opened_by_page) {
    content_address = "about:blank";
  } else if (auto parsed = url::parse(address)) {
    content_address = parsed->href();
  } else {
    content_address = shell.config.home_url.href();
  }

  {
    auto tabs = lock_tabs_state(shell);
    // The record is in place before the window exists, so a lookup by label already finds the tab
    // while it is being built. An address that is_tab_url turns down is kept in requested_url
    // alone, and url starts as the home page.
    tabs->tab_records.push_back(TabRecord{
        .label = label,
        .header_label = header,
        .url = plan::is_tab_url(address, urls::is_shell_origin(address)) ? address : shell.config.home_url.href(),
        .requested_url = address,
        .created_at = fw::rt::now(),
        .opened_by_page = opened_by_page,
    });
  }

  auto built = [&]() -> std::expected<NewTab, std::string> {
    // Each emplace destroys the step before it, which ends that step before the next one starts.
    std::optional<fw::startup_trace::Step> step(std::in_place, "tab-window");
    auto window = fw::create_window(app, {.label = label,
                                          .title = kProductName,
                                          .width = plan::TAB_INNER_SIZE.width,
                                          .height = plan::TAB_INNER_SIZE.height,
                                          .min_width = plan::TAB_MIN_INNER_SIZE.width,
                                          .min_height = plan::TAB_MIN_INNER_SIZE.height,
                                          .visible = false});
    if (!window) return std::unexpected(window.error());
    step.emplace("content-view");
    auto content = (*window)->add_webview({.label = label, .adopt = requested_view});
    if (!content) {
      (*window)->destroy();
      return std::unexpected(content.error());
    }
    // Configured ahead of the navigation, so that the first page already loads under these
    // settings.
    configure_content_webview(app, **content);
    step.emplace("content-navigate");
    // A tab opened by a page is not navigated here: the engine loads the page into the adopted
    // view itself, and a second load would compete with it.
    if (!opened_by_page) (*content)->navigate(content_address);
    return NewTab{*window, *content};
  }();
  if (!built) {
    remove_tab_record(lock_tabs_state(shell)->tab_records, label);
    return built;
  }
  auto& [window, content] = *built;
  // The header, the content view's guards and the window's showing.
  fw::startup_trace::Step rest_step("tab-header-and-show");

  fw::Size inner = window->inner_size();
  // Only a size of 0 by 0 counts as not known yet and is passed as nullopt; 1200 by 0 would still
  // be passed on as a size.
  double width = plan::initial_header_width(
      inner.width || inner.height ? std::optional(plan::PhysicalSize{inner.width, inner.height}) : std::nullopt,
      window->scale_factor());
  // The header is a static band: compositing it on the GPU path only costs its web process
  // start-up time and memory. All headers share these settings, as they share their process.
  webkit_settings_set_hardware_acceleration_policy(fw::process_group_settings(app, kHeaderProcessGroup),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto header_view = window->add_webview(
      {.label = header, .bounds = {0, 0, width, plan::HEADER_HEIGHT}, .process_group = kHeaderProcessGroup});
  if (!header_view) return std::unexpected(header_view.error());
  WebKitWebView* header_native = (*header_view)->native();
  // Both handlers are connected before the header navigates, so its very first load goes through
  // the same check as later ones.
  g_signal_connect(header_native, "decide-policy", G_CALLBACK(header_decide_policy), nullptr);
  g_signal_connect(header_native, "create", G_CALLBACK(header_new_window_handler), nullptr);
  (*header_view)->navigate(header_page_address());
  keep_header_through_crashes(app, **header_view, header_page_address());

  install_permission_guard(app, *content, shell.config.origin_hosts);
  install_page_dialog_guard(app, *content, shell.config.origin_hosts);
  install_fullscreen_tracker(*content, window);
  track_loading(*content);
  keep_window_laid_out(app, *content);
  relayout_webview_window(app, **header_view);

  // Set only once both views exist, and before the window is presented, so that a lookup of the
  // active tab during presenting gives this one.
  lock_tabs_state(shell)->active_label = label;
  platform::present_window(window);
  return *built;
}

void show_tab(const fw::AppHandle& app, std::optional<std::string> label) {
  Shell& shell = get_shell_state(app);
  // Without a label the current tab is meant. If there is none, or the label has no window any
  // more, the code below opens a new tab instead.
  if (!label) label = current_tab_label(*lock_tabs_state(shell));
  if (label) {
    if (auto window = app.window(*label)) {
      bring_to_front(*window);
      return;
    }
  }
  std::optional<std::string> saved;
  // Anything but a small regular file there (a FIFO, a link to a device) counts as no file, and
  // so does everything in a data folder that is not the user's own.
  const auto* own = app.try_state<OwnFiles>();
  if (!own || own->data_folder_usable) {
    if (auto text = fw::read_small_file(app_data_path(app, std::string(plan::LAST_URL_FILE)), plan::LAST_URL_LIMIT)) {
      saved = plan::read_last_url(*text);
    }
  }
  // Here saved is empty when the folder is unusable, the file could not be read within its limit,
  // or its text held no acceptable address.
  std::string start = urls::start_url(saved, shell.config.home_url, shell.config.origin_hosts);
  auto tab = create_tab(app, start);
  if (!tab) {
    std::fprintf(stderr, "shell: could not open a tab: %s\n", tab.error().c_str());
    return;
  }
  bring_to_front(*tab->window);
}

void open_service_link(const fw::AppHandle& app, const std::string& link) {
  Shell& shell = get_shell_state(app);
  // A relative link such as /inbox takes the origin's scheme and host, while an absolute one keeps
  // its own; the host check therefore has to follow the join.
  auto joined = url::parse(link, &shell.config.origin);
  if (!joined) return;
  const std::string address = joined->href();
  if (!urls::is_service_host(shell.config.origin_hosts, address)) return;
  std::optional<std::string> found;
  {
    auto tabs = lock_tabs_state(shell);
    // Both sides are compared as normalized addresses, so a different spelling of the same one
    // still matches. The first match wins, and its label is copied out so that the lock is
    // released before show_tab or create_tab runs.
    for (const auto& record : tabs->tab_records) {
      auto parsed = url::parse(record.url);
      if (parsed && parsed->href() == address) {
        found = record.label;
        break;
      }
    }
  }
  if (found) {
    show_tab(app, found);
    return;
  }
  if (auto tab = create_tab(app, address); !tab) {
    std::fprintf(stderr, "shell: could not open %s: %s\n", address.c_str(), tab.error().c_str());
  }
}

void save_last_url(const fw::AppHandle& app, const std::string& address) {
  Shell& shell = get_shell_state(app);
  // An address outside the service hosts leaves the file as it is, so the last service address
  // stays saved.
  if (!urls::is_service_host(shell.config.origin_hosts, address)) return;
  auto content = plan::last_url_json(address);
  if (!content) return;
  // A data folder found unusable at start-up (a link, another user's) is never written through;
  // the user was told then.
  const auto* own = app.try_state<OwnFiles>();
  if (own && !own->data_folder_usable) return;
  std::filesystem::path path = app_data_path(app, std::string(plan::LAST_URL_FILE));
  // The file is replaced only after its folder is ready, and a call reports one failure at most.
  if (auto folder = fw::make_private_folder(path.parent_path()); !folder) {
    report_own_file_failure(app, path, "its folder " + folder.error());
  } else if (auto saved = replace_file_durably(path, *content); !saved) {
    report_own_file_failure(app, path, saved.error());
  }
}

std::filesystem::path app_data_path(const fw::AppHandle& app, const std::string& file_name) {
  return shell_data_folder(get_shell_state(app).config, app_context(app).config.identifier) / file_name;
}

// The caller must already hold the lock on the state; active_tab_label takes it itself.
std::optional<std::string> current_tab_label(const TabsState& tabs) {
  return plan::current_tab_label(tabs.tab_records, tabs.active_label);
}

std::optional<std::string> active_tab_label(const fw::AppHandle& app) {
  return current_tab_label(*lock_tabs_state(get_shell_state(app)));
}

// The pointer leads into the vector: adding or removing a record can invalidate it, so use it only
// under the lock it was found with.
TabRecord* find_tab(TabsState& tabs, std::string_view label) {
  for (auto& record : tabs.tab_records) {
    if (record.label == label) return &record;
  }
  return nullptr;
}

// An unknown label changes nothing. Pointers from find_tab do not survive a removal.
void remove_tab_record(std::vector<TabRecord>& records, std::string_view label) {
  std::erase_if(records, [&](const TabRecord& record) { return record.label == label; });
}

}  // namespace shell
