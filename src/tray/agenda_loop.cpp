#include "tray/agenda_loop.h"

#include <cstdio>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "agenda/fetch.h"
#include "fw/runtime.h"
#include "state/shell.h"
#include "tray/tray_icon.h"

namespace shell {
namespace {

void post_tray_tick(const fw::AppHandle& app) {
  // A failed post is ignored: the next tick catches up.
  (void)app.run_on_main_thread([app] { tray_tick_on_main(app); });
}

void store_outcome(agenda::AgendaState& state, agenda::AgendaFetchOutcome&& outcome) {
  state.status = agenda::outcome_status(outcome);
  if (auto* loaded = std::get_if<agenda::AgendaLoaded>(&outcome)) {
    state.agenda = std::move(loaded->agenda);
    state.updated_at = agenda::utc_instant(std::chrono::system_clock::now());
  } else if (std::holds_alternative<agenda::AgendaSignedOut>(outcome)) {
    state.agenda.reset();
  } else {
    // The last agenda stays in the menu.
    std::fprintf(stderr, "agenda: refresh failed: %s\n", std::get<agenda::AgendaFailed>(outcome).text.c_str());
  }
}

// Admits one refresh at a time: true when the caller may fetch.
bool begin_refresh(Shell& shell) {
  auto state = shell.agenda_state.lock();
  if (state->refreshing) return false;
  state->refreshing = true;
  state->session_changed = false;
  return true;
}

// The admitted refresh: fetches, stores, posts a tray tick. When the session changed while it
// fetched, what it fetched is already stale, so it fetches once more before it lets go.
fw::rt::Task<void> run_admitted_refresh(fw::AppHandle app) {
  Shell& shell = get_shell_state(app);
  for (;;) {
    // Every awaited task is built in a statement of its own: GCC 12 mishandles temporaries
    // that live across a co_await.
    auto fetching = fetch_agenda(app);
    agenda::AgendaFetchOutcome outcome = co_await std::move(fetching);
    bool again;
    {
      auto state = shell.agenda_state.lock();
      again = std::exchange(state->session_changed, false);
      state->refreshing = again;
      store_outcome(*state, std::move(outcome));
    }
    post_tray_tick(app);
    if (!again) co_return;
  }
}

}  // namespace

fw::rt::Task<void> refresh_agenda(fw::AppHandle app) {
  if (!begin_refresh(get_shell_state(app))) co_return;
  auto refreshing = run_admitted_refresh(app);
  co_await std::move(refreshing);
}

void start_agenda_refresh(const fw::AppHandle& app) {
  if (!begin_refresh(get_shell_state(app))) return;
  fw::rt::spawn([app] { return run_admitted_refresh(app); });
}

void refresh_agenda_for_new_session(const fw::AppHandle& app) {
  {
    auto state = get_shell_state(app).agenda_state.lock();
    if (state->refreshing) {
      state->session_changed = true;
      return;
    }
  }
  start_agenda_refresh(app);
}

fw::rt::Task<void> agenda_loop(fw::AppHandle app) {
  // The runtime's clock, which tests can hold still: the loop's minutes pass only when it moves.
  const auto now = [] { return fw::rt::testing::now(); };
  agenda::LoopSchedule schedule(now());
  std::minstd_rand coin(std::random_device{}());
  for (;;) {
    std::optional<agenda::LoopTick> tick = schedule.take_due(now(), coin() % 2 == 0);
    if (!tick) {
      auto waiting = fw::rt::sleep(schedule.next_due() - now());
      co_await std::move(waiting);
      continue;
    }
    if (*tick == agenda::LoopTick::refresh) {
      auto refreshing = refresh_agenda(app);
      co_await std::move(refreshing);
    } else {
      post_tray_tick(app);
    }
  }
}

void start_agenda_loop(const fw::AppHandle& app) {
  fw::rt::spawn([app] { return agenda_loop(app); });
}

}  // namespace shell
