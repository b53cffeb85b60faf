// The runtime's clock as tests move it forward: a sleep of hours ends as soon as the clock has
// been moved past it, and not before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

}  // namespace
