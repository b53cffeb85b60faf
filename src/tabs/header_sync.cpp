/*
 * Polls each open tab's content page on the UI thread and carries what changed into its tab
 * record, window title and header page. A background loop posts the passes; a pass copies the tab
 * labels under the tabs lock, queries the pages without it, then takes it again per tab to compare
 * and store. Clicks in a header page travel the other way: the header's label is turned into its
 * tab's label, and the action runs on that tab's content webview. Both directions meet in the tab
 * record, whose address the passes refresh and the reload, copy and browser actions read.
 */
#include "tabs/header_sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "fw/clipboard.h"
#include "fw/runtime.h"
#include "navigation/document_origin.h"
#include "platform/browser.h"
#include "plan/header_action.h"
#include "plan/header_state.h"
#include "plan/header_sync.h"
#include "plan/tabs.h"
#include "platform/platform.h"
#include "state/shell.h"
#include "tabs/tabs.h"
#include "urls/urls.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

fw::rt::Task<void> header_sync_loop(fw::AppHandle app) {
  for (;;) {
    // Only posts the pass, so the 400 ms count from the posting and not from the end of the pass.
    app.run_on_main_thread([app] { sync_tab_headers(app); });
    co_await fw::rt::sleep(400ms);
  }
}

bool is_tab_url(const std::string& address) { return plan::is_tab_url(address, urls::is_shell_origin(address)); }

}  // namespace

std::string offline_page_address(const std::string& retry) {
  const std::pair<std::string, std::string> query[] = {{"retry", retry}};
  // Form encoding keeps the whole address inside the one `retry` parameter: an & in it becomes %26
  // instead of starting a second parameter.
  auto address = url::parse(std::string(urls::kShellOrigin) + std::string(urls::kOfflinePagePath) + "?" +
                            url::form_urlencode(query));
  if (!address) {
    std::fputs("the offline page URL parses\n", stderr);
    std::abort();
  }
  return address->href();
}

void start_header_sync_loop(const fw::AppHandle& app) {
  fw::rt::spawn([app]() { return header_sync_loop(app); });
}

void sync_tab_headers(const fw::AppHandle& app) {
  Shell& shell = get_shell_state(app);
  std::vector<std::string> labels;
  {
    // Copying the labels lets the lock go before pages are queried. A tab may close meanwhile,
    // which is why its webview and its record are looked up afresh below and skipped when gone.
    auto tabs = lock_tabs_state(shell);
    for (const auto& record : tabs->tab_records) labels.push_back(record.label);
  }
  for (const auto& label : labels) {
    auto content = app.webview(label);
    if (!content) continue;
    auto snapshot = platform::query_page_snapshot(content);
    if (!snapshot) continue;
    plan::HeaderState fresh = urls::header_state_for(*snapshot, shell.config.origin_hosts);
    // A blank document has no host in its address; the one of the origin it belongs to is shown.
    if (!fresh.host && is_blank_address(snapshot->url)) fresh.host = outside_blank_document_host(*content);

    bool changed = false;
    std::optional<std::string> retry;
    std::string header_label;
    {
      auto tabs = lock_tabs_state(shell);
      TabRecord* record = find_tab(*tabs, label);
      if (!record) continue;
      // An address that is_tab_url turns down leaves the earlier one in the record; the reload
      // action relies on that to get back from the offline or crash page.
      if (is_tab_url(snapshot->url)) record->url = snapshot->url;
      // A recovered header has had its shown_header reset, so this comparison is also what gets
      // the state sent to it again.
      changed = plan::header_changed(record->shown_header, fresh);
      record->shown_header = fresh;
      if (plan::offline_fallback_due({record->navigated, record->opened_by_page, record->created_at}, *snapshot,
                                     fw::rt::now())) {
        // Set under the same lock as the decision, so the next pass judges this tab as navigated.
        record->navigated = true;
        retry = record->requested_url;
      }
      header_label = record->header_label;
    }

    // Comes before the `changed` test because the fallback is due even when the header would look
    // the same. The lock is already released here, and only copies taken under it are used.
    if (retry) content->navigate(offline_page_address(*retry));
    if (!changed) continue;
    if (auto window = app.window(content->window_label())) window->set_title(fresh.title);
    if (auto header = app.webview(header_label)) {
      if (auto script = plan::apply_header_state_script(fresh)) header->evaluate_script(*script);
    }
  }
}

// The tab is derived from the calling webview's label, never from the request, so a header can act
// on its own tab only. An unknown action or a label that maps to no tab is dropped.
void header_action(const fw::AppHandle& app, const fw::Webview& caller, std::string_view action) {
  if (!plan::parse_header_action(action)) return;
  auto tab_label = plan::tab_label_for_header(caller.label());
  if (!tab_label) return;
  run_header_action(app, *tab_label, action);
}

// Reads the tab's address under the lock and then acts without it. Every branch of the switch,
// failed ones included, ends at the focus call; only a missing content webview returns early.
void run_header_action(const fw::AppHandle& app, const std::string& tab_label, std::string_view action) {
  auto content = app.webview(tab_label);
  if (!content) return;
  Shell& shell = get_shell_state(app);
  std::string tab_url;
  {
    auto tabs = lock_tabs_state(shell);
    if (TabRecord* record = find_tab(*tabs, tab_label)) tab_url = record->url;
  }
  auto parsed = plan::parse_header_action(action);
  if (parsed) switch (*parsed) {
    case plan::HeaderAction::back:
      (void)platform::webview_history_step(content, platform::HistoryStep::Back);
      break;
    case plan::HeaderAction::forward:
      (void)platform::webview_history_step(content, platform::HistoryStep::Forward);
      break;
    case plan::HeaderAction::home:
      content->navigate(shell.config.home_url.href());
      break;
    case plan::HeaderAction::reload: {
      auto snapshot = platform::query_page_snapshot(content);
      const std::string shown = snapshot ? snapshot->url : "";
      // A plain reload here would load the offline or crash page itself again, so the address kept
      // in the record is loaded instead.
      if (urls::is_offline_page(shown) || urls::is_crash_page(shown)) {
        if (auto target = url::parse(tab_url)) content->navigate(target->href());
      } else {
        content->reload();
      }
      break;
    }
    case plan::HeaderAction::copy_link: {
      if (!is_tab_url(tab_url)) break;
      if (auto copied = fw::clipboard_write_text(tab_url); !copied) {
        std::fprintf(stderr, "shell: could not copy the link: %s\n", copied.error().c_str());
        break;
      }
      std::optional<std::string> header_label;
      {
        // A second, short lock: the label is copied out so that the script runs in the header
        // without the lock held.
        auto tabs = lock_tabs_state(shell);
        if (TabRecord* record = find_tab(*tabs, tab_label)) header_label = record->header_label;
      }
      if (!header_label) break;
      if (auto header = app.webview(*header_label)) header->evaluate_script(std::string(plan::CONFIRM_COPIED_SCRIPT));
      break;
    }
    case plan::HeaderAction::open_in_browser:
      if (is_tab_url(tab_url)) open_in_browser(app, tab_url);
      break;
  }
  // A click in the header leaves the keyboard focus there; this hands it back to the page.
  content->focus();
}

}  // namespace shell
