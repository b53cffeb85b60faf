// The shell's self-updates: one update pass at a time, the background loop, the manual check
// from the menus, and the road from every step of a pass to the update state and the menus.
#pragma once

#include <atomic>
#include <chrono>

#include "fw/app.h"
#include "fw/runtime.h"
#include "updates/update_state.h"

namespace shell {

// True while an update pass owns the update work; set by exchange, cleared by the pass's guard.
extern std::atomic<bool> UPDATE_CHECK_RUNNING;

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{20};
inline constexpr std::chrono::seconds kUpdateCheckPeriod{14'400};
inline constexpr std::chrono::milliseconds kManualCheckPoll{250};

// What the check row answers in a build configured without an update key, where updates are
// off: nothing is ever asked of the feed.
inline constexpr const char* kNoUpdateKeyTitle = "Updates are off";
inline constexpr const char* kNoUpdateKeyMessage =
    "This build of Brannowick has no update key, so it cannot check for updates or install them.";

// Whether this build trusts an update key; without one the updater is off.
bool has_update_key(const fw::AppHandle& app);

// Folds `event` into the update state and, when the state changed, has the menu bar's update
// item and the tray menu redrawn on the UI thread. Any thread.
void apply_update_event(const fw::AppHandle& app, updates::UpdateEvent event);

// The job posted to the UI thread after a change.
void refresh_update_menus(const fw::AppHandle& app);

// One update pass: checks the feed and, when it offers a newer version, downloads, verifies and
// installs it, which ends the process. Returns at once while another pass runs or a download is
// under way.
fw::rt::Task<void> check_for_updates(fw::AppHandle app);

// A pass after `first_delay`, then again `period` after the end of each pass. Never returns.
fw::rt::Task<void> update_loop(fw::AppHandle app, std::chrono::steady_clock::duration first_delay = kFirstUpdateCheckDelay,
                               std::chrono::steady_clock::duration period = kUpdateCheckPeriod);

// Starts `update_loop` detached with its own copy of the handle.
void start_update_loop(const fw::AppHandle& app);

// UI thread, from the menus: starts a manual check and returns at once (or, without an update
// key, says that updates are off).
void check_for_updates_action(const fw::AppHandle& app);

// Runs a pass, waits until no pass runs, then tells the outcome in a message dialog.
fw::rt::Task<void> manual_update_check(fw::AppHandle app);

}  // namespace shell
