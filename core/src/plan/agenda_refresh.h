// Whether a page load should ask the agenda to refresh.
#pragma once

#include <chrono>
#include <optional>

namespace plan {

// An agenda counts as fresh for this long after a successful refresh.
inline constexpr std::chrono::seconds AGENDA_FRESH_FOR{30};

// A refresh is due unless the last refresh succeeded (`status_ok`) at `updated_at` and at most
// AGENDA_FRESH_FOR whole seconds (truncated toward zero) have passed since. A clock that went
// backwards gives a negative age, which counts as fresh.
bool agenda_refresh_due(std::optional<std::chrono::system_clock::time_point> updated_at,
                        bool status_ok, std::chrono::system_clock::time_point now);

}  // namespace plan
