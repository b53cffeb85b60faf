/*
 * Decides from the last refresh's time and outcome whether another is due.
 */
#include "plan/agenda_refresh.h"

namespace plan {

bool agenda_refresh_due(std::optional<std::chrono::system_clock::time_point> updated_at,
                        bool status_ok, std::chrono::system_clock::time_point now) {
  if (!updated_at || !status_ok) return true;
  // 30.9 s truncates to 30, still fresh; 31 s is due.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *updated_at);
  return age > AGENDA_FRESH_FOR;
}

}  // namespace plan
