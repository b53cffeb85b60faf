// How long a GUI test waits for an event before it calls the event missing.
#pragma once

#include <chrono>

namespace shell::testing {

// Only an event that never comes reaches this bound. On a loaded machine (a build and a
// CPU-bound load beside the tests) a new web process took more than 30 s to show a local
// page, so the bound leaves room for several times that.
inline constexpr std::chrono::milliseconds kEventBound = std::chrono::seconds(60);

}  // namespace shell::testing
