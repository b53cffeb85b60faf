// When the agenda loop refreshes the agenda and ticks the tray: two repeating timers on the
// monotonic clock, kept apart from the loop so that their schedule can be followed on a clock
// that a caller drives.
#pragma once

#include <chrono>
#include <optional>

namespace agenda {

inline constexpr std::chrono::seconds kAgendaRefreshPeriod{60};
inline constexpr std::chrono::seconds kTrayTickPeriod{30};

enum class LoopTick { refresh, tray };

class LoopSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Both timers are first due at `start`.
  explicit LoopSchedule(Clock::time_point start) : next_refresh_(start), next_tray_(start) {}

  // The tick to serve at `now`, and that timer moved on by its period; none while neither is
  // due. A tick missed while the loop was busy is still due, and further missed ticks follow
  // one after another until the timer is back on its schedule. When both are due,
  // `refresh_first` chooses, so neither timer starves the other.
  std::optional<LoopTick> take_due(Clock::time_point now, bool refresh_first);

  // When the next tick falls due.
  Clock::time_point next_due() const { return next_refresh_ < next_tray_ ? next_refresh_ : next_tray_; }

 private:
  Clock::time_point next_refresh_;
  Clock::time_point next_tray_;
};

}  // namespace agenda
