/*
 * Holds back one piece of work until the first tab's page has loaded, then runs it from the main
 * loop. A time-out is armed first, and a finished load, or a missing view, queues an idle
 * callback. Both paths end in run_held_work, which empties the shared state and withdraws whatever
 * is still pending.
 */
#include "app/first_page.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "fw/window.h"
#include "plan/tabs.h"

namespace shell {
namespace {

std::atomic<std::int64_t> wait_limit_ms{kFirstPageWaitLimit.count()};

// Shared by the load handler, the time limit and the idle callback; whichever comes first runs
// the work, the others find it done.
struct HeldWork {
  std::function<void()> work;
  // Weak, so waiting does not keep a closed tab's view alive.
  GWeakRef view;
  gulong load_handler = 0;
  guint time_limit = 0;
  guint idle = 0;

  HeldWork() { g_weak_ref_init(&view, nullptr); }
  ~HeldWork() { g_weak_ref_clear(&view); }
};

using Holder = std::shared_ptr<HeldWork>;

// Each source and the signal handler own a heap-allocated Holder of their own, which GLib frees
// through these when it drops them.
void free_holder(gpointer data, GClosure* = nullptr) { delete static_cast<Holder*>(data); }
void free_holder_notify(gpointer data) { free_holder(data); }

// The work is moved out before anything else, so a later or nested call finds it empty and
// returns.
void run_held_work(const Holder& held) {
  if (!held->work) return;
  auto work = std::exchange(held->work, nullptr);
  if (held->time_limit) g_source_remove(std::exchange(held->time_limit, 0));
  if (held->idle) g_source_remove(std::exchange(held->idle, 0));
  if (auto* view = static_cast<GObject*>(g_weak_ref_get(&held->view))) {
    if (held->load_handler) g_signal_handler_disconnect(view, std::exchange(held->load_handler, 0));
    g_object_unref(view);
  }
  work();
}

gboolean on_time_limit(gpointer data) {
  auto held = *static_cast<Holder*>(data);
  held->time_limit = 0;  // this source ends by returning REMOVE
  run_held_work(held);
  return G_SOURCE_REMOVE;
}

gboolean on_idle(gpointer data) {
  auto held = *static_cast<Holder*>(data);
  held->idle = 0;
  run_held_work(held);
  return G_SOURCE_REMOVE;
}

// A second finished load before the idle callback runs adds no second source.
void run_when_idle(const Holder& held) {
  if (held->idle || !held->work) return;
  held->idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_idle, new Holder(held), free_holder_notify);
}

void on_first_page_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) run_when_idle(*static_cast<Holder*>(data));
}

}  // namespace

void set_first_page_wait_limit_for_testing(std::chrono::milliseconds limit) { wait_limit_ms = limit.count(); }

void after_first_page(const fw::AppHandle& app, std::function<void()> work) {
  auto held = std::make_shared<HeldWork>();
  held->work = std::move(work);
  // With a limit of 3000 ms, a load finished at 800 ms runs the work at the next idle moment; one
  // still going at 3000 ms no longer delays it.
  held->time_limit = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait_limit_ms.load()),
                                        on_time_limit, new Holder(held), free_holder_notify);
  auto content = app.webview(plan::tab_label(1));
  if (!content || !content->native()) {
    run_when_idle(held);
    return;
  }
  g_weak_ref_set(&held->view, content->native());
  held->load_handler = g_signal_connect_data(content->native(), "load-changed", G_CALLBACK(on_first_page_load_changed),
                                             new Holder(held), free_holder, GConnectFlags{});
}

}  // namespace shell
