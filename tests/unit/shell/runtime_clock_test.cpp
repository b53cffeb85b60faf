// The runtime's clock as tests move it forward: a sleep of hours ends as soon as the clock has
// been moved past it, and not before.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "fw/runtime.h"

namespace {

using namespace std::chrono_literals;

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds bound) {
  return wait_until([&] { return flag.load(); }, bound);
}

TEST(RuntimeClock, ASleepOfHoursEndsOnceTheClockIsMovedPastIt) {
  fw::rt::testing::use_adjustable_clock();
  // The clock stands still: the sleep ends exactly four hours from now.
  const auto end = fw::rt::testing::now() + 4h;
  auto woke = std::make_shared<std::atomic<bool>>(false);
  fw::rt::spawn([woke]() -> fw::rt::Task<void> {
    co_await fw::rt::sleep(4h);
    woke->store(true);
  });
  ASSERT_TRUE(wait_until([&] { return fw::rt::testing::sleep_set_until(end); }, 5s));
  fw::rt::testing::advance_clock(4h - 10s);
  EXPECT_FALSE(wait_for(*woke, 200ms));
  fw::rt::testing::advance_clock(11s);
  EXPECT_TRUE(wait_for(*woke, 5s));
  // A sleep that is over is no longer counted as set.
  EXPECT_TRUE(wait_until([&] { return !fw::rt::testing::sleep_set_until(end); }, 5s));
}

// Runs the default main context, where UI timers run, until `condition` holds or `bound`
// passes. It sleeps until something happens there: a UI timer's callback, the bound's own
// timeout, or a wake-up from a sentinel that another thread set.
template <class Condition>
bool pump_until(Condition condition, std::chrono::milliseconds bound) {
  bool over = false;
  const guint limit = g_timeout_add(static_cast<guint>(bound.count()), [](gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!condition() && !over) g_main_context_iteration(nullptr, TRUE);
  if (!over) g_source_remove(limit);
  return condition();
}

// A UI timer ends on the UI thread once the clock is moved past it, never before; a cancelled
// or destroyed one never runs, also when it was already due. Sleeps due earlier act as the
// sentinel that the scheduler has looked at the clock since it moved.
TEST(RuntimeClock, AUiTimerRunsOnTheUiThreadOnceTheClockIsMovedPastItAndNeverOnceCancelled) {
  fw::rt::testing::use_adjustable_clock();
  const auto ui_thread = std::this_thread::get_id();
  const auto start = fw::rt::now();
  int ran = 0;
  bool on_ui_thread = false;
  auto kept = fw::rt::run_on_ui_after(5min, [&] {
    ++ran;
    on_ui_thread = std::this_thread::get_id() == ui_thread;
  });
  auto cancelled = fw::rt::run_on_ui_after(5min, [&] { ran += 100; });
  std::optional<fw::rt::UiTimer> destroyed(fw::rt::run_on_ui_after(5min, [&] { ran += 1000; }));
  ASSERT_TRUE(fw::rt::testing::sleep_set_until(start + 5min));
  EXPECT_TRUE(kept.pending());

  auto sentinel = [](std::chrono::steady_clock::duration after) {
    auto woke = std::make_shared<std::atomic<bool>>(false);
    fw::rt::spawn([woke, after]() -> fw::rt::Task<void> {
      co_await fw::rt::sleep(after);
      woke->store(true);
      g_main_context_wakeup(nullptr);  // for a pump that waits on the UI thread
    });
    return woke;
  };
  // Just short of the timers' end: the sentinel due then wakes, the timers stay set.
  auto early = sentinel(5min - 1s);
  ASSERT_TRUE(wait_until([&] { return fw::rt::testing::sleep_set_until(start + 5min - 1s); }, 5s));
  fw::rt::testing::advance_clock(5min - 1s);
  ASSERT_TRUE(pump_until([&] { return early->load(); }, 30s));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(kept.pending());

  // At their end: once the scheduler has woken the sentinel due with them, the timers are due
  // too, and the UI thread has not run anything yet. Cancelled or destroyed now, they never run.
  auto due = sentinel(1s + 1ns);
  ASSERT_TRUE(wait_until([&] { return fw::rt::testing::sleep_set_until(start + 5min + 1ns); }, 5s));
  fw::rt::testing::advance_clock(1s + 1ns);
  ASSERT_TRUE(wait_until([&] { return due->load(); }, 30s));
  cancelled.cancel();
  EXPECT_FALSE(cancelled.pending());
  destroyed.reset();
  ASSERT_TRUE(pump_until([&] { return ran != 0; }, 30s));
  auto late = sentinel(1ms);
  ASSERT_TRUE(wait_until([&] { return fw::rt::testing::sleep_set_until(start + 5min + 1ns + 1ms); }, 5s));
  fw::rt::testing::advance_clock(1ms);
  ASSERT_TRUE(pump_until([&] { return late->load(); }, 30s));
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(on_ui_thread);
  EXPECT_FALSE(kept.pending());
  EXPECT_FALSE(fw::rt::testing::sleep_set_until(start + 5min));
}

// A callback may destroy the timer that holds it (an owner that goes away when its time is up).
TEST(RuntimeClock, AUiTimersCallbackMayDestroyItsOwnTimer) {
  fw::rt::testing::use_adjustable_clock();
  auto owner = std::make_unique<fw::rt::UiTimer>();
  bool ran = false;
  *owner = fw::rt::run_on_ui_after(1s, [&] {
    owner.reset();
    ran = true;
  });
  fw::rt::testing::advance_clock(1s);
  ASSERT_TRUE(pump_until([&] { return ran; }, 30s));
  EXPECT_FALSE(owner);
}

}  // namespace
