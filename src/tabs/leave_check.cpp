#include "tabs/leave_check.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "agenda/text.h"
#include "fw/dialog.h"
#include "fw/runtime.h"
#include "tabs/closing.h"
#include "tabs/tabs.h"

namespace shell {
namespace {

constexpr const char* kLeaveTitle = "Leave this page?";
constexpr const char* kLeaveMessage =
    "This page is still doing something \u2014 a live stage connection, or changes that are not saved yet. "
    "Leaving disconnects or discards it; a live show keeps running for everyone else.";

// What follows the probe's answer, on the UI thread: whether the page objected.
using ProbeDecision = std::function<void(bool prevented)>;

// Shared by the probe's result callback and its time-out: whoever swaps `answered` first
// decides, and takes what follows with the decision.
struct LeaveProbe {
  std::atomic<bool> answered{false};
  std::mutex mutex;
  ProbeDecision decide;

  std::optional<ProbeDecision> take_decision() {
    if (answered.exchange(true)) return std::nullopt;
    std::lock_guard lock(mutex);
    return std::exchange(decide, {});
  }
};

void finish_leave_check(const fw::AppHandle& app, const std::string& label, CloseContinuation continuation,
                        bool leave) {
  if (leave) {
    close_tab(app, label, std::move(continuation));
    return;
  }
  Shell& shell = get_shell_state(app);
  std::vector<CloseContinuation> dropped;
  bool tab_still_open = false;
  {
    auto tabs = lock_tabs_state(shell);
    if (TabRecord* record = find_tab(*tabs, label)) {
      tab_still_open = true;
      record->leave_check_running = false;
      dropped = std::exchange(record->pending_closes, {});
    }
  }
  if (!tab_still_open) {
    // The tab closed by another road while the dialog was open (its window took the dialog
    // with it, unanswered): nobody chose to stay, and the close this check stood for is done.
    // Dropping the continuation here would leave a quit marked as running with nothing under way.
    if (continuation) continuation(app);
    return;
  }
  shell.quit_state.lock()->closing_all = false;
  // `dropped` and `continuation` go unrun: the tab stays.
}

// Asks the user whether to leave the tab's page; `answered` gets the choice on the UI thread.
// A tab without its window is left.
void confirm_leave(const fw::AppHandle& app, const std::string& label, LeaveDecision answered) {
  auto window = app.window(label);
  if (!window) {
    answered(true);
    return;
  }
  window->focus();
  fw::show_message_dialog({.title = kLeaveTitle,
                           .message = kLeaveMessage,
                           .kind = fw::DialogRequest::Kind::Warning,
                           .ok_label = "Leave",
                           .cancel_label = "Stay",
                           .parent = window},
                          [app, answered = std::move(answered)](bool leave) mutable {
                            (void)app.run_on_main_thread([answered, leave] { answered(leave); });
                          });
}

void post_leave_decision(const std::shared_ptr<LeaveProbe>& probe, const fw::AppHandle& app,
                         [[maybe_unused]] const std::string& label, bool prevented) {
  auto decide = probe->take_decision();
  if (!decide) return;  // the other side decided already
  (void)app.run_on_main_thread([decide = std::move(*decide), prevented] { decide(prevented); });
}

fw::rt::Task<void> leave_probe_timeout(std::shared_ptr<LeaveProbe> probe, fw::AppHandle app, std::string label) {
  co_await fw::rt::sleep(LEAVE_PROBE_TIMEOUT);
  post_leave_decision(probe, app, label, false);
}

// Dispatches the probe in the tab's page; `decide` follows on the UI thread with its answer, or
// with "not prevented" when the page does not answer in time.
void probe_leave(const fw::AppHandle& app, const std::string& label, fw::Webview& webview, ProbeDecision decide) {
  auto probe = std::make_shared<LeaveProbe>();
  probe->decide = std::move(decide);
  webview.evaluate_script(std::string(leave_probe_script),
                          [probe, app, label](std::expected<std::string, std::string> answer) {
                            // A script that failed in the page did not object.
                            post_leave_decision(probe, app, label, answer && leave_was_prevented(*answer));
                          });
  fw::rt::spawn(leave_probe_timeout(probe, app, label));
}

}  // namespace

bool leave_was_prevented(std::string_view answer) {
  answer.remove_prefix(agenda::leading_white_space_length(answer));
  if (!answer.starts_with("true")) return false;
  answer.remove_prefix(4);
  return agenda::leading_white_space_length(answer) == answer.size();
}

void request_tab_close(const fw::AppHandle& app, const std::string& label, CloseContinuation continuation) {
  Shell& shell = get_shell_state(app);
  bool found;
  {
    auto tabs = lock_tabs_state(shell);
    TabRecord* record = find_tab(*tabs, label);
    found = record != nullptr;
    if (record && record->leave_check_running) {
      // A check is under way: this close waits for its outcome. Without a continuation there
      // is nothing to wait for, so pressing the close button again does nothing.
      if (continuation) record->pending_closes.push_back(std::move(continuation));
      return;
    }
    if (record) record->leave_check_running = true;
  }
  if (!found) {
    if (continuation) continuation(app);
    return;
  }
  auto webview = app.webview(label);
  if (!webview || !webview->alive()) {
    close_tab(app, label, std::move(continuation));
    return;
  }
  probe_leave(app, label, *webview, [app, label, continuation = std::move(continuation)](bool prevented) {
    if (!prevented) {
      close_tab(app, label, continuation);
      return;
    }
    confirm_leave(app, label, [app, label, continuation](bool leave) { finish_leave_check(app, label, continuation, leave); });
  });
}

void ask_to_leave(const fw::AppHandle& app, const std::string& label, LeaveDecision decided) {
  auto webview = app.webview(label);
  if (!webview || !webview->alive()) {
    decided(true);
    return;
  }
  probe_leave(app, label, *webview, [app, label, decided = std::move(decided)](bool prevented) {
    if (prevented) {
      confirm_leave(app, label, decided);
    } else {
      decided(true);
    }
  });
}

}  // namespace shell
