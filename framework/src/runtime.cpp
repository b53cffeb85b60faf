#include "fw/runtime.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <asio/basic_waitable_timer.hpp>
#include <asio/executor_work_guard.hpp>

namespace fw::rt {
namespace {

// The scheduler's threads run for the life of the process; they are detached so that
// process exit never waits for a task that sleeps for hours.
struct Scheduler {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};

  Scheduler() {
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { context.run(); }).detach();
    }
  }
};

std::atomic<bool> adjustable_clock{false};
std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
std::atomic<std::chrono::steady_clock::rep> clock_offset{0};

// The steady clock; under a test's control it stands still where the test took it over and
// moves only as far as the test moves it.
struct RuntimeClock {
  using rep = std::chrono::steady_clock::rep;
  using period = std::chrono::steady_clock::period;
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::time_point<RuntimeClock, duration>;
  static constexpr bool is_steady = true;
  static time_point now() {
    if (adjustable_clock.load()) return time_point(duration(stopped_at.load() + clock_offset.load()));
    return time_point(std::chrono::steady_clock::now().time_since_epoch());
  }
};

// How long the scheduler may wait for its next timer. A clock that can jump forward must be
// looked at again soon, since the wait was computed before the jump.
struct RuntimeWaitTraits {
  static constexpr std::chrono::milliseconds kAdjustableWait{5};
  static RuntimeClock::duration bounded(RuntimeClock::duration wait) {
    if (adjustable_clock.load(std::memory_order_relaxed)) return std::min<RuntimeClock::duration>(wait, kAdjustableWait);
    return wait;
  }
  static RuntimeClock::duration to_wait_duration(const RuntimeClock::duration& d) { return bounded(d); }
  static RuntimeClock::duration to_wait_duration(const RuntimeClock::time_point& t) {
    const auto now = RuntimeClock::now();
    if (t <= now) return RuntimeClock::duration::zero();
    return bounded(t - now);
  }
};

using RuntimeTimer = asio::basic_waitable_timer<RuntimeClock, RuntimeWaitTraits>;

// Under the adjustable clock, when each set sleep ends, so that a test moves the clock only once
// the sleep it means to end is set.
std::mutex set_sleeps_mutex;
std::multiset<RuntimeClock::rep> set_sleeps;

// Holds a sleep's end in set_sleeps from when its timer is set until the sleep is over.
class SetSleep {
 public:
  explicit SetSleep(const RuntimeTimer& timer) {
    if (!adjustable_clock.load()) return;
    std::lock_guard lock(set_sleeps_mutex);
    end_ = timer.expiry().time_since_epoch().count();
    set_sleeps.insert(*end_);
  }
  ~SetSleep() {
    if (!end_) return;
    std::lock_guard lock(set_sleeps_mutex);
    set_sleeps.erase(set_sleeps.find(*end_));
  }
  SetSleep(const SetSleep&) = delete;
  SetSleep& operator=(const SetSleep&) = delete;

 private:
  std::optional<RuntimeClock::rep> end_;
};

}  // namespace

asio::io_context& scheduler() {
  // Leaked on purpose: detached threads may still use it while the process exits.
  static Scheduler* instance = new Scheduler;
  return instance->context;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(4);
  return *pool;
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  RuntimeTimer timer(co_await asio::this_coro::executor, duration);
  SetSleep set(timer);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace testing {

void use_adjustable_clock() {
  if (adjustable_clock.load()) return;
  stopped_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
  adjustable_clock.store(true);
}

void advance_clock(std::chrono::steady_clock::duration by) { clock_offset.fetch_add(by.count()); }

std::chrono::steady_clock::time_point now() {
  return std::chrono::steady_clock::time_point(RuntimeClock::now().time_since_epoch());
}

bool sleep_set_until(std::chrono::steady_clock::time_point end) {
  std::lock_guard lock(set_sleeps_mutex);
  return set_sleeps.contains(end.time_since_epoch().count());
}

}  // namespace testing

void spawn_blocking(std::function<void()> work) {
  asio::post(blocking_pool(), std::move(work));
}

}  // namespace fw::rt
