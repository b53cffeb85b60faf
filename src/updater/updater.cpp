#include "updater/updater.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "context/app_context.h"
#include "fw/dialog.h"
#include "fw/updater.h"
#include "state/shell.h"
#include "tabs/leave_check.h"
#include "tray/tray_icon.h"
#include "tray/update_item.h"
#include "updates/semantic_version.h"

namespace shell {

std::atomic<bool> UPDATE_CHECK_RUNNING{false};

namespace {

using namespace updates::event;

// Owns UPDATE_CHECK_RUNNING from a successful claim until the pass leaves its scope by any way:
// a normal end, an exception, or the destruction of its suspended task.
class RunningFlagGuard {
 public:
  RunningFlagGuard() = default;
  RunningFlagGuard(const RunningFlagGuard&) = delete;
  RunningFlagGuard& operator=(const RunningFlagGuard&) = delete;
  ~RunningFlagGuard() { UPDATE_CHECK_RUNNING.store(false, std::memory_order_seq_cst); }
};

// The built-in feed: the compiled-in updater endpoint.
std::string default_update_feed(const fw::updater::Settings& defaults) {
  if (defaults.endpoints.empty()) {
    std::fputs("the feed parses\n", stderr);
    std::abort();
  }
  return defaults.endpoints.front();
}

std::string running_version(const fw::AppHandle& app) { return updates::to_string(app_context(app).package.version); }

// What a pass that the user stopped at a page's leave check reports.
constexpr const char* kStayedMessage = "the update was not installed, because a page you stayed on has work to keep";

// UI thread. Asks every tab's page, oldest first, whether it may be left, as a quit does, and
// stops at the first the user stays on; `done` gets true when all may be left.
void ask_next_tab(const fw::AppHandle& app, std::shared_ptr<std::deque<std::string>> labels, LeaveDecision done) {
  if (labels->empty()) {
    done(true);
    return;
  }
  const std::string label = std::move(labels->front());
  labels->pop_front();
  ask_to_leave(app, label, [app, labels, done](bool leave) {
    if (leave) {
      ask_next_tab(app, labels, done);
    } else {
      done(false);
    }
  });
}

// Resumes the calling task with whether every tab may be left; false when the UI thread no
// longer runs jobs. Not itself a coroutine, like run_blocking.
fw::rt::Task<bool> every_tab_may_be_left(fw::AppHandle app) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [](auto handler, fw::AppHandle app) {
        auto resume_on = asio::get_associated_executor(handler);
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [waiting, resume_on](bool leave) {
          asio::post(resume_on, [waiting, leave] { std::move(*waiting)(leave); });
        };
        const bool posted = app.run_on_main_thread([app, resume] {
          auto labels = std::make_shared<std::deque<std::string>>();
          {
            auto tabs = lock_tabs_state(get_shell_state(app));
            for (const auto& record : tabs->tab_records) labels->push_back(record.label);
          }
          ask_next_tab(app, std::move(labels), resume);
        });
        if (!posted) resume(false);
      },
      asio::use_awaitable, std::move(app));
}

void show_result(updates::UpdateCheckResult result) {
  fw::show_message_dialog({.title = result.title, .message = result.message, .kind = fw::DialogRequest::Kind::Info},
                          [](bool) {});
}

}  // namespace

void refresh_update_menus(const fw::AppHandle& app) {
  refresh_update_menu_item(app);
  rebuild_tray_menu(app);
}

void apply_update_event(const fw::AppHandle& app, updates::UpdateEvent event) {
  bool changed = false;
  {
    auto state = lock_update_state(get_shell_state(app));
    updates::UpdateState next = updates::reduce_update_state(*state, std::move(event));
    changed = next != *state;
    *state = std::move(next);
  }
  if (!changed) return;
  // A loop that no longer runs drops the job; the next change posts again.
  (void)app.run_on_main_thread([app] { refresh_update_menus(app); });
}

bool has_update_key(const fw::AppHandle& app) {
  const fw::updater::Settings* settings = fw::updater::self_update_settings(app);
  return settings && !settings->pubkey.empty();
}

fw::rt::Task<void> check_for_updates(fw::AppHandle app) {
  // Without a trusted key nothing could be verified: no request is sent at all.
  if (!has_update_key(app)) co_return;
  Shell& shell = get_shell_state(app);
  if (lock_update_state(shell)->phase == updates::UpdatePhase::Downloading) co_return;
  if (UPDATE_CHECK_RUNNING.exchange(true, std::memory_order_seq_cst)) co_return;
  RunningFlagGuard guard;

  apply_update_event(app, Checking{});

  const fw::updater::Settings* defaults = fw::updater::self_update_settings(app);
  if (!defaults) {
    apply_update_event(app, Failed{"the self-update facility is not available"});
    co_return;
  }
  fw::updater::Settings settings = *defaults;
  settings.endpoints = {shell.config.update_feed ? shell.config.update_feed->href() : default_update_feed(*defaults)};

  auto updater = fw::updater::Updater::make(std::move(settings));
  if (!updater) {
    apply_update_event(app, Failed{updater.error()});
    co_return;
  }

  auto checked = co_await fw::rt::run_blocking([&updater] { return updater->check(); });
  if (!checked) {
    apply_update_event(app, Failed{checked.error()});
    co_return;
  }
  if (!*checked) {
    apply_update_event(app, UpToDate{});
    co_return;
  }
  const fw::updater::Release release = std::move(**checked);
  apply_update_event(app, Available{release.version});

  // The jobs handed to run_blocking hold references only: g++ 12 may destroy a temporary of a
  // co_await expression twice, which for a captured handle drops a reference that was never
  // taken.
  auto package = co_await fw::rt::run_blocking([&updater, &release, &app] {
    std::uint64_t received = 0;
    return updater->download(release, [&received, &app](std::uint64_t chunk, std::optional<std::uint64_t> total) {
      received += chunk;
      apply_update_event(app, Progress{received, total});
    });
  });
  if (!package) {
    apply_update_event(app, Failed{package.error()});
    co_return;
  }

  // The hand-over ends the process: every tab's page is asked first, as a quit asks it. A page
  // with nothing to lose asks nothing; when the user stays, this pass installs nothing (the
  // package's private folder goes with it) and the next pass tries again.
  auto asking = every_tab_may_be_left(app);
  if (!co_await std::move(asking)) {
    apply_update_event(app, Failed{kStayedMessage});
    co_return;
  }

  // Verification and hand-over run as one blocking job: a verified package exists only there,
  // and success ends the process inside install(); only a failure comes back, and the
  // package's private folder goes with it.
  auto handed_over = co_await fw::rt::run_blocking([&updater, &release, &package]() -> std::expected<void, std::string> {
    auto verified = updater->verify(std::move(*package), release);
    if (!verified) return std::unexpected(verified.error());
    return updater->install(*verified);
  });
  if (!handed_over) apply_update_event(app, Failed{handed_over.error()});
}

fw::rt::Task<void> update_loop(fw::AppHandle app, std::chrono::steady_clock::duration first_delay,
                               std::chrono::steady_clock::duration period) {
  // A hand-over leaves its package to the installer, and a pass that died leaves its download:
  // both go at start-up.
  co_await fw::rt::run_blocking([] {
    fw::updater::remove_leftover_packages();
    return true;
  });
  if (!has_update_key(app)) co_return;
  co_await fw::rt::sleep(first_delay);
  for (;;) {
    co_await check_for_updates(app);
    co_await fw::rt::sleep(period);
  }
}

void start_update_loop(const fw::AppHandle& app) {
  fw::rt::spawn([app] { return update_loop(app); });
}

void check_for_updates_action(const fw::AppHandle& app) {
  if (!has_update_key(app)) {
    show_result({kNoUpdateKeyTitle, kNoUpdateKeyMessage});
    return;
  }
  fw::rt::spawn([app] { return manual_update_check(app); });
}

fw::rt::Task<void> manual_update_check(fw::AppHandle app) {
  co_await check_for_updates(app);
  while (UPDATE_CHECK_RUNNING.load(std::memory_order_seq_cst)) co_await fw::rt::sleep(kManualCheckPoll);

  updates::UpdateCheckResult result;
  {
    auto state = lock_update_state(get_shell_state(app));
    result = updates::update_check_result(*state, running_version(app));
  }
  (void)app.run_on_main_thread([result = std::move(result)]() mutable { show_result(std::move(result)); });
}

}  // namespace shell
