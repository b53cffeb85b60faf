// The agenda loop: a fetch every minute and a tray tick every half minute, and the refresh
// that the loop, the tray's Refresh row and page loads share.
#pragma once

#include <chrono>

#include "fw/app.h"
#include "fw/runtime.h"

namespace shell {

inline constexpr std::chrono::seconds kAgendaRefreshPeriod{60};
inline constexpr std::chrono::seconds kTrayTickPeriod{30};

// Runtime task: fetches and stores the outcome, then posts a tray tick. While another refresh
// runs it returns at once: the request is dropped, not queued.
fw::rt::Task<void> refresh_agenda(fw::AppHandle app);

// Starts refresh_agenda as a detached task.
void start_agenda_refresh(const fw::AppHandle& app);

// Runtime task that never returns: serves the refresh and tray ticks, both due at once at
// the start; ticks missed while a refresh ran follow one after another.
fw::rt::Task<void> agenda_loop(fw::AppHandle app);

// Starts agenda_loop as a detached task.
void start_agenda_loop(const fw::AppHandle& app);

}  // namespace shell
