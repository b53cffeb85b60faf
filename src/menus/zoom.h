// The zoom steps of the View menu.
#pragma once

#include <array>

namespace shell {

inline constexpr std::array<double, 13> ZOOM_LEVELS{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The factor after one step from `current`: +1 the next level up, -1 the next level down, 0 the
// actual size. A factor within 0.001 of a level counts as that level; with no level beyond,
// the factor stays as it is.
double next_zoom_factor(double current, int direction);

}  // namespace shell
