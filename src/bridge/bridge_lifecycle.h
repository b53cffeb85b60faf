// The Bridge as the shell's child: the start with its checks, the watcher of each child, the
// handling of its exit (restart after a crash that followed a healthy run), the stop of its
// whole process tree, and pause and resume from the menus. Each Bridge runs under a keeper
// (brannowick-keeper) that adopts every orphan below it and ends the whole tree when asked,
// when the Bridge ends, or when the shell is gone however it ended.
#pragma once

#include <chrono>
#include <cstdint>

#include "bridge/bridge_state.h"
#include "fw/app.h"

namespace shell {

// How long a keeper asked to stop has to end before the shell ends it and its tree itself. The
// keeper ends a tree of a thousand processes in well under this on an idle machine; a keeper
// that is merely slow loses nothing when the shell joins in.
inline constexpr std::chrono::milliseconds kKeeperEndBound{1000};
// How long a start waits for a child whose stop was asked for (a pause just before a resume)
// to be gone before its successor starts.
inline constexpr std::chrono::seconds kStoppingChildBound{10};
// Both are periods of the runtime's clock.

// Any thread; returns at once. On the pool for blocking work, one start after the other:
// decides the Bridge state and starts a child when everything is in place.
void start_bridge(const fw::AppHandle& app);

// Called by each child's watcher thread once the child has ended, with how long it ran on the
// runtime's clock. `exited` is false when the wait failed; `exit_code` counts only when it is true.
void on_bridge_exit(const fw::AppHandle& app, std::uint64_t generation, std::chrono::steady_clock::duration run_time,
                    bool exited, int exit_code);

// Asks the recorded child's keeper to end its whole tree; returns at once. The child's watcher
// reports the end, which then counts as asked for (no notice, no restart).
void stop_bridge_child(const fw::AppHandle& app);

// At the process's exit, blocking for at most about a second: as stop_bridge_child, and then
// the keeper's end is waited for; a keeper that did not end is killed with its tree, and
// whatever a killed keeper left is ended.
void end_bridge_before_exit(const fw::AppHandle& app);

// Stores the state, then posts a tray rebuild.
void set_bridge_state(const fw::AppHandle& app, bridge::BridgeState state);
void refresh_bridge_menus(const fw::AppHandle& app);

// UI thread, from the menu: pause writes the marker that keeps the Bridge stopped across
// restarts of the shell and ends the child; resume removes it and starts again.
void pause_bridge(const fw::AppHandle& app);
void resume_bridge(const fw::AppHandle& app);

// How long a child must have run for its crash to be followed by a restart, and how long
// the restart waits.
struct BridgeRestartTimings {
  std::chrono::seconds healthy_run{20};
  std::chrono::milliseconds restart_delay{5000};
};
// For tests only: shorter timings, so a restart can be watched without waiting 25 seconds.
void set_bridge_restart_timings_for_testing(BridgeRestartTimings timings);

}  // namespace shell
