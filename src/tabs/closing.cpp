/*
 * Takes tabs down one at a time and chains those closes into a quit. A quit sets a shared flag,
 * saves the current address and asks for the oldest tab to close; the continuation then asks for
 * the next, until no record is left and the program exits. Locks are released before windows are
 * destroyed or continuations run, because a continuation takes the same locks again.
 */
#include "tabs/closing.h"

#include <vector>

#include "fw/open_dialogs.h"
#include "platform/platform.h"
#include "tabs/leave_check.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

bool quit_running(Shell& shell) { return shell.quit_state.lock()->closing_all; }

void quit_continuation(const fw::AppHandle& app) { close_next_tab(app); }

}  // namespace

void close_tab(const fw::AppHandle& app, const std::string& label, CloseContinuation continuation) {
  platform::forget_webview_label(label);
  Shell& shell = get_shell_state(app);
  const bool closing_all = quit_running(shell);
  bool was_current = false;
  std::optional<std::string> url;
  std::vector<CloseContinuation> waiting;
  {
    auto tabs = lock_tabs_state(shell);
    // Must be read before the record and the active label go, as both are cleared below.
    was_current = current_tab_label(*tabs) == label;
    if (TabRecord* record = find_tab(*tabs, label)) {
      url = record->url;
      // Moved out because the record is removed below, while these calls have to wait until the
      // lock is free.
      waiting = std::move(record->pending_closes);
      record->pending_closes.clear();
    }
    remove_tab_record(tabs->tab_records, label);
    if (tabs->active_label == label) tabs->active_label.reset();
  }
  // In a quit, begin_close_all_tabs has already saved the address, and tabs closed after that must
  // not replace it.
  if (was_current && !closing_all && url) save_last_url(app, *url);
  if (auto window = app.window(label)) window->destroy();
  if (continuation) continuation(app);
  for (auto& next : waiting) next(app);
}

void begin_close_all_tabs(const fw::AppHandle& app) {
  Shell& shell = get_shell_state(app);
  {
    auto quit = shell.quit_state.lock();
    if (quit->closing_all) return;
    quit->closing_all = true;
  }
  // A page's dialog blocks its page, and so the page's leave check: the dialogs go first.
  fw::dismiss_open_dialogs();
  std::optional<std::string> current_url;
  {
    auto tabs = lock_tabs_state(shell);
    if (auto label = current_tab_label(*tabs)) {
      if (const TabRecord* record = find_tab(*tabs, *label)) current_url = record->url;
    }
  }
  if (current_url) save_last_url(app, *current_url);
  close_next_tab(app);
}

void close_next_tab(const fw::AppHandle& app) {
  Shell& shell = get_shell_state(app);
  if (!quit_running(shell)) return;  // a Stay answer cancelled the quit
  std::optional<std::string> oldest;
  {
    auto tabs = lock_tabs_state(shell);
    if (!tabs->tab_records.empty()) oldest = tabs->tab_records.front().label;
  }
  if (oldest) {
    // With tab-1 and tab-4 open, tab-1 goes first and its continuation comes back here for tab-4.
    request_tab_close(app, *oldest, quit_continuation);
    return;
  }
  if (quit_running(shell)) app.exit(0);
}

void close_window_on_main(const fw::AppHandle& app, const std::string& label) {
  if (label.starts_with("popup-")) {
    if (auto window = app.window(label)) window->destroy();
    return;
  }
  close_tab(app, label);
}

}  // namespace shell
