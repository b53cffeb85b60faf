/*
 * Finds the neighbouring zoom level by searching the table, which must stay in ascending order.
 */
#include "menus/zoom.h"

#include <algorithm>
#include <ranges>

namespace shell {

namespace {
constexpr double kTolerance = 0.001;
}

double next_zoom_factor(double current, int direction) {
  if (direction == 0) return 1.0;
  if (direction > 0) {
    auto up = std::ranges::find_if(ZOOM_LEVELS, [&](double level) { return level > current + kTolerance; });
    return up == ZOOM_LEVELS.end() ? current : *up;
  }
  // Searched from the largest level down: from 1.1 the first hit is 1.0, where a forward search
  // would stop at 0.5.
  auto down = std::ranges::find_if(ZOOM_LEVELS | std::views::reverse,
                                   [&](double level) { return level < current - kTolerance; });
  return down == std::ranges::end(ZOOM_LEVELS | std::views::reverse) ? current : *down;
}

}  // namespace shell
