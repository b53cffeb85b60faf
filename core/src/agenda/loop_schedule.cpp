/*
 * Moves the chosen timer on from its old due time, not from `now`, so late calls cause no drift
 * and missed ticks stay due.
 */
#include "agenda/loop_schedule.h"

namespace agenda {

std::optional<LoopTick> LoopSchedule::take_due(Clock::time_point now, bool refresh_first) {
  const bool refresh_due = next_refresh_ <= now;
  const bool tray_due = next_tray_ <= now;
  if (!refresh_due && !tray_due) return std::nullopt;
  if (refresh_due && (!tray_due || refresh_first)) {
    next_refresh_ += kAgendaRefreshPeriod;
    return LoopTick::refresh;
  }
  next_tray_ += kTrayTickPeriod;
  return LoopTick::tray;
}

}  // namespace agenda
