/*
 * Copies the agenda's update time and status, then has the plan's rule judge them against the
 * current time.
 */
#include "navigation/agenda_refresh.h"

#include <chrono>

#include "plan/agenda_refresh.h"
#include "state/shell.h"
#include "tray/agenda_loop.h"

namespace shell {

bool agenda_is_stale(const fw::AppHandle& app) {
  Shell& shell = get_shell_state(app);
  // Stays empty when no update is recorded, so the rule can tell that from an old one.
  std::optional<std::chrono::system_clock::time_point> updated_at;
  bool status_ok;
  {
    // Both values are read under one lock, so they belong together; it is released before the rule
    // runs.
    auto agenda = shell.agenda_state.lock();
    if (agenda->updated_at) {
      updated_at = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(agenda->updated_at->seconds) + std::chrono::nanoseconds(agenda->updated_at->nanos)));
    }
    status_ok = agenda->status == agenda::AgendaStatus::Ok;
  }
  return plan::agenda_refresh_due(updated_at, status_ok, std::chrono::system_clock::now());
}

void refresh_agenda_when_stale(const fw::AppHandle& app) {
  if (agenda_is_stale(app)) start_agenda_refresh(app);
}

}  // namespace shell
