#include "tray/agenda_loop.h"

#include <cstdio>
#include <random>
#include <variant>

#include <asio/steady_timer.hpp>

#include "agenda/fetch.h"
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

}  // namespace

fw::rt::Task<void> refresh_agenda(fw::AppHandle app) {
  Shell& shell = get_shell_state(app);
  {
    auto state = shell.agenda_state.lock();
    if (state->refreshing) co_return;
    state->refreshing = true;
  }
  auto fetching = fetch_agenda(app);
  agenda::AgendaFetchOutcome outcome = co_await std::move(fetching);
  {
    auto state = shell.agenda_state.lock();
    state->refreshing = false;
    store_outcome(*state, std::move(outcome));
  }
  post_tray_tick(app);
}

void start_agenda_refresh(const fw::AppHandle& app) {
  fw::rt::spawn([app] { return refresh_agenda(app); });
}

fw::rt::Task<void> agenda_loop(fw::AppHandle app) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_refresh = Clock::now();
  Clock::time_point next_tray = next_refresh;
  std::minstd_rand coin(std::random_device{}());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    Clock::time_point now = Clock::now();
    bool refresh_due = next_refresh <= now;
    bool tray_due = next_tray <= now;
    if (!refresh_due && !tray_due) {
      timer.expires_at(std::min(next_refresh, next_tray));
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    // Both due: neither timer may starve the other, so a coin decides.
    if (refresh_due && (!tray_due || coin() % 2 == 0)) {
      next_refresh += kAgendaRefreshPeriod;
      auto refreshing = refresh_agenda(app);
      co_await std::move(refreshing);
    } else {
      next_tray += kTrayTickPeriod;
      post_tray_tick(app);
    }
  }
}

void start_agenda_loop(const fw::AppHandle& app) {
  fw::rt::spawn([app] { return agenda_loop(app); });
}

}  // namespace shell
