#include "fw/runtime.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <glib.h>

#include <asio/basic_waitable_timer.hpp>
#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/strand.hpp>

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
std::condition_variable sleep_was_set;
std::multiset<RuntimeClock::rep> set_sleeps;

// Holds a sleep's end in set_sleeps from when its timer is set until the sleep is over.
class SetSleep {
 public:
  explicit SetSleep(const RuntimeTimer& timer) : SetSleep(timer.expiry()) {}
  explicit SetSleep(RuntimeClock::time_point end) {
    if (!adjustable_clock.load()) return;
    std::lock_guard lock(set_sleeps_mutex);
    end_ = end.time_since_epoch().count();
    set_sleeps.insert(*end_);
    sleep_was_set.notify_all();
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

namespace detail {

// A UI timer's wait runs on the scheduler, in a strand of its own so that a cancel from the UI
// thread never touches the timer beside its completion; its callback is handed to the UI thread.
// `callback`, `done` and `set` are touched on the UI thread only.
struct UiTimerState {
  explicit UiTimerState(std::chrono::steady_clock::duration delay, std::function<void()> callback)
      : strand(asio::make_strand(scheduler())), timer(strand, delay), callback(std::move(callback)),
        set(std::make_unique<SetSleep>(timer)) {}
  asio::strand<asio::io_context::executor_type> strand;
  RuntimeTimer timer;
  std::function<void()> callback;
  bool done = false;
  std::unique_ptr<SetSleep> set;
};

}  // namespace detail

namespace {

void cancel_ui_timer(const std::shared_ptr<detail::UiTimerState>& state) {
  if (state->done) return;
  state->done = true;
  state->callback = nullptr;
  state->set.reset();
  asio::post(state->strand, [state] { state->timer.cancel(); });
}

gboolean run_due_ui_timer(gpointer data) {
  auto& state = *static_cast<std::shared_ptr<detail::UiTimerState>*>(data);
  if (state->done) return G_SOURCE_REMOVE;
  state->done = true;
  state->set.reset();
  // Moved out first: the callback may destroy the timer that owns it, or set a new one.
  auto callback = std::move(state->callback);
  state->callback = nullptr;
  if (callback) callback();
  return G_SOURCE_REMOVE;
}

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

std::chrono::steady_clock::time_point now() {
  return std::chrono::steady_clock::time_point(RuntimeClock::now().time_since_epoch());
}

UiTimer& UiTimer::operator=(UiTimer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

UiTimer::~UiTimer() { cancel(); }

void UiTimer::cancel() {
  if (!state_) return;
  cancel_ui_timer(state_);
  state_.reset();
}

bool UiTimer::pending() const { return state_ && !state_->done; }

UiTimer run_on_ui_after(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
  UiTimer handle;
  handle.state_ = std::make_shared<detail::UiTimerState>(delay, std::move(callback));
  auto& state = handle.state_;
  state->timer.async_wait(asio::bind_executor(state->strand, [state](const std::error_code& error) {
    if (error) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_due_ui_timer, new std::shared_ptr<detail::UiTimerState>(state),
                    [](gpointer data) { delete static_cast<std::shared_ptr<detail::UiTimerState>*>(data); });
  }));
  return handle;
}

bool wait_on_clock(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::duration bound, const std::function<bool()>& ready) {
  if (!adjustable_clock.load()) return changed.wait_for(lock, bound, ready);
  // The test's clock moves without a notice: look at it again every few milliseconds, as the
  // scheduler does.
  const auto end = RuntimeClock::now() + bound;
  SetSleep set(end);
  while (!ready()) {
    if (RuntimeClock::now() >= end) return false;
    changed.wait_for(lock, RuntimeWaitTraits::kAdjustableWait);
  }
  return true;
}

namespace testing {

void use_adjustable_clock() {
  if (adjustable_clock.load()) return;
  stopped_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
  adjustable_clock.store(true);
}

void advance_clock(std::chrono::steady_clock::duration by) { clock_offset.fetch_add(by.count()); }

bool advance_clock_and_wait(std::chrono::steady_clock::duration by, std::chrono::steady_clock::duration bound) {
  // Set before the clock moves, so that it ends exactly `by` later; the scheduler takes every
  // timer due by then off its list in the same pass.
  auto sentinel = std::make_shared<RuntimeTimer>(scheduler(), by);
  auto ended = std::make_shared<std::promise<void>>();
  auto seen = ended->get_future();
  sentinel->async_wait([sentinel, ended](const std::error_code&) { ended->set_value(); });
  advance_clock(by);
  return seen.wait_for(bound) == std::future_status::ready;
}

std::chrono::steady_clock::time_point now() { return fw::rt::now(); }

bool sleep_set_until(std::chrono::steady_clock::time_point end) {
  std::lock_guard lock(set_sleeps_mutex);
  return set_sleeps.contains(end.time_since_epoch().count());
}

bool wait_for_sleep_set_until(std::chrono::steady_clock::time_point end, std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(set_sleeps_mutex);
  return sleep_was_set.wait_for(lock, bound, [&] { return set_sleeps.contains(end.time_since_epoch().count()); });
}

}  // namespace testing

void spawn_blocking(std::function<void()> work) {
  asio::post(blocking_pool(), std::move(work));
}

}  // namespace fw::rt
