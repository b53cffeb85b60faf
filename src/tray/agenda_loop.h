// The agenda loop: a fetch every minute and a tray tick every half minute, and the refresh
// that the loop, the tray's Refresh row, page loads and sign-ins share.
#pragma once

#include <chrono>

#include "agenda/loop_schedule.h"
#include "fw/app.h"
#include "fw/runtime.h"

namespace shell {

using agenda::kAgendaRefreshPeriod;
using agenda::kTrayTickPeriod;

// Runtime task: fetches and stores the outcome, then posts a tray tick. While another refresh
// runs it returns at once: the request is dropped, not queued.
fw::rt::Task<void> refresh_agenda(fw::AppHandle app);

// Starts a refresh in the background, unless one runs: then nothing happens. Which of the two
// is decided before this returns.
void start_agenda_refresh(const fw::AppHandle& app);

// The session changed (a sign-in, a sign-out): starts a refresh, or, while one runs with the
// session it read before, has it fetch once more when it ends, so the agenda follows the new
// session at once.
void refresh_agenda_for_new_session(const fw::AppHandle& app);

// Runtime task that never returns: serves the refresh and tray ticks, both due at once at
// the start; ticks missed while a refresh ran follow one after another.
fw::rt::Task<void> agenda_loop(fw::AppHandle app);

// Starts agenda_loop as a detached task.
void start_agenda_loop(const fw::AppHandle& app);

}  // namespace shell
