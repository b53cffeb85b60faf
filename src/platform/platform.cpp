/*
 * Carries work and questions about webviews to the UI thread through one application handle, which
 * install must publish first; until then jobs are dropped, history steps return an error and
 * queries answer none. A query posts a job and blocks its caller for a bounded time on a one-shot
 * channel, while history steps and window presentation are posted without waiting for them to run.
 * Loading and full-screen flags live apart in two mutex-guarded label sets, so reading them needs
 * no trip to the UI thread.
 */
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "fw/oneshot.h"

namespace shell::platform {
namespace {

using namespace std::chrono_literals;

// APP_HANDLE: set once, published with release semantics, read with acquire.
std::once_flag installed_once;
std::optional<fw::AppHandle> installed_handle;
std::atomic<bool> handle_ready{false};

class LabelSet {
 public:
  // A label is present or absent, not counted: two calls with true are undone by a single call
  // with false, and removing an absent label does nothing.
  void set(std::string_view label, bool present) {
    std::lock_guard lock(mutex_);
    if (present) {
      labels_.emplace(label);
    } else if (auto found = labels_.find(label); found != labels_.end()) {
      labels_.erase(found);
    }
  }
  bool contains(std::string_view label) {
    std::lock_guard lock(mutex_);
    return labels_.contains(label);
  }

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> labels_;
};

LabelSet& loading_labels() {
  static LabelSet set;
  return set;
}

LabelSet& fullscreen_labels() {
  static LabelSet set;
  return set;
}

// Posts `read` for a live webview and waits at most `bound` for its answer.
template <class T, class Read>
std::optional<T> query_on_ui_thread(const std::shared_ptr<fw::Webview>& webview, std::chrono::milliseconds bound,
                                    Read read) {
  const fw::AppHandle* app = app_handle();
  if (!app || !webview) return std::nullopt;
  auto [tx, rx] = fw::make_oneshot<std::optional<T>>();
  auto sender = std::make_shared<fw::OneshotSender<std::optional<T>>>(std::move(tx));
  bool posted = app->run_on_main_thread([webview, sender, read]() mutable {
    // A webview that is gone drops the work: the channel closes and the query answers none.
    if (!webview->alive()) return;
    sender->send(read(*webview));
  });
  if (!posted) return std::nullopt;
  // The post dropped its copy of the job; release ours so that an unrun job closes the channel.
  sender.reset();
  // Running out of time does not cancel the job: it may still run later, and its answer is then
  // lost.
  auto answer = rx.receive_for(bound);
  // The outer optional is empty when no answer came, the inner one when the read itself had none;
  // callers see both as nullopt.
  return answer ? *answer : std::nullopt;
}

}  // namespace

void install(const fw::AppHandle& app) {
  // A second call changes nothing, so a pointer handed out by app_handle keeps pointing at the
  // same handle.
  std::call_once(installed_once, [&] {
    installed_handle.emplace(app);
    handle_ready.store(true, std::memory_order_release);
  });
}

const fw::AppHandle* app_handle() {
  if (!handle_ready.load(std::memory_order_acquire)) return nullptr;
  return &*installed_handle;
}

void on_main_thread(std::function<void()> job) {
  const fw::AppHandle* app = app_handle();
  if (!app) {
    std::fputs("shell: main-thread work before platform::install, dropped\n", stderr);
    return;
  }
  (void)app->run_on_main_thread(std::move(job));
}

void present_window(std::shared_ptr<fw::Window> window) {
  on_main_thread([window = std::move(window)] {
    window->show();
    window->focus();
  });
}

void set_loading(std::string_view label, bool loading) { loading_labels().set(label, loading); }
bool is_loading(std::string_view label) { return loading_labels().contains(label); }
void set_fullscreen_label(std::string_view label, bool full) { fullscreen_labels().set(label, full); }
bool is_fullscreen(std::string_view label) { return fullscreen_labels().contains(label); }

// Flags belong to the label, not the webview: one left behind would show on a later webview given
// the same label.
void forget_webview_label(std::string_view label) {
  fullscreen_labels().set(label, false);
  loading_labels().set(label, false);
}

std::optional<PageSnapshot> query_page_snapshot(const std::shared_ptr<fw::Webview>& webview) {
  if (!webview) return std::nullopt;
  // Taken on the calling thread before the post, so it can be slightly older than the address and
  // title read in the job.
  bool loading = is_loading(webview->label());
  return query_on_ui_thread<PageSnapshot>(webview, 500ms, [loading](fw::Webview& view) -> std::optional<PageSnapshot> {
    return PageSnapshot{view.url(), view.title(), loading, view.can_go_back(), view.can_go_forward()};
  });
}

std::optional<double> query_zoom_factor(const std::shared_ptr<fw::Webview>& webview) {
  return query_on_ui_thread<double>(webview, 200ms, [](fw::Webview& view) -> std::optional<double> {
    return view.zoom();
  });
}

// Success means only that the step was queued; whether the webview moved is not reported.
std::expected<void, std::string> webview_history_step(const std::shared_ptr<fw::Webview>& webview, HistoryStep step) {
  const fw::AppHandle* app = app_handle();
  if (!app) return std::unexpected("the application handle is not installed");
  bool posted = app->run_on_main_thread([webview, step] {
    switch (step) {
      case HistoryStep::Back: webview->go_back(); break;
      case HistoryStep::Forward: webview->go_forward(); break;
      case HistoryStep::Reload: webview->reload(); break;
    }
  });
  if (!posted) return std::unexpected("the event loop has ended");
  return {};
}

void force_reload(const std::shared_ptr<fw::Webview>& webview) {
  (void)webview_history_step(webview, HistoryStep::Reload);
}

}  // namespace shell::platform
