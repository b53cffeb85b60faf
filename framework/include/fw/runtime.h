// The one async runtime of the process: detached tasks on a small multi-thread scheduler,
// timers, time-outs and a pool for blocking work. Started on first use, never stopped.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>


namespace fw::rt {

template <class T = void>
using Task = asio::awaitable<T>;

// The scheduler that runs tasks and timers.
asio::io_context& scheduler();
// The pool for blocking work (child processes, file I/O, HTTP requests).
asio::thread_pool& blocking_pool();

// Starts a task detached: nobody waits for it and its handle is not kept.
template <class F>
void spawn(F&& make_task) {
  asio::co_spawn(scheduler(), std::forward<F>(make_task), asio::detached);
}

// Suspends the calling task for `duration`, measured on the runtime's clock (the steady clock,
// unless a test moved it forward).
Task<void> sleep(std::chrono::steady_clock::duration duration);

// The runtime's clock: the steady clock, unless a test took it over (testing::use_adjustable_clock).
// Every product period is measured on it, so that a test can move it instead of waiting.
std::chrono::steady_clock::time_point now();

namespace detail {
struct UiTimerState;
}

// A callback due on the UI thread (the thread of the default GLib main context) once `delay` has
// passed on the runtime's clock. Made, cancelled and destroyed on the UI thread only. The
// callback never runs after cancel() or after the timer is destroyed, so an owner that holds the
// timer may capture itself in the callback; the callback may itself destroy the timer.
class UiTimer {
 public:
  UiTimer() = default;
  UiTimer(UiTimer&& other) noexcept = default;
  UiTimer& operator=(UiTimer&& other) noexcept;
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;
  ~UiTimer();

  // Drops the callback if it has not run yet.
  void cancel();
  // Whether the callback is still due: set, neither run nor cancelled.
  bool pending() const;

 private:
  friend UiTimer run_on_ui_after(std::chrono::steady_clock::duration, std::function<void()>);
  std::shared_ptr<detail::UiTimerState> state_;
};

// Blocks the calling thread until `ready()` holds or `bound` has passed on the runtime's clock,
// waiting on `changed` with `lock` held, as std::condition_variable::wait_for does: for a thread
// that has to block on another (a worker asking the UI thread), never for the UI thread itself.
// Gives ready().
bool wait_on_clock(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::duration bound, const std::function<bool()>& ready);

// Runs `callback` on the UI thread once `delay` has passed on the runtime's clock, unless the
// returned timer is cancelled or destroyed first. Call on the UI thread.
[[nodiscard]] UiTimer run_on_ui_after(std::chrono::steady_clock::duration delay, std::function<void()> callback);

namespace testing {
// For tests of long schedules (a check every four hours). Once enabled, before the first sleep
// of the process, the clock of every sleep stands still and moves only by advance_clock, at
// once, ending the sleeps and UI timers due by then. Enabling it makes the scheduler look at its timers
// every few milliseconds; the program itself never does.
void use_adjustable_clock();
void advance_clock(std::chrono::steady_clock::duration by);
// Moves the clock by `by` and waits (at most `bound` of real time) until the scheduler has taken
// every sleep and UI timer due by then off its list, their continuations queued: the sentinel
// after which a test checks that nothing due later has run. Gives whether it saw that.
bool advance_clock_and_wait(std::chrono::steady_clock::duration by,
                            std::chrono::steady_clock::duration bound = std::chrono::seconds(30));
// The runtime's clock (the same as fw::rt::now()).
std::chrono::steady_clock::time_point now();
// Whether a sleep or a UI timer that ends exactly at `end` of the runtime's clock is set. Its end
// is fixed when it starts, so a test moves the clock once the sleep it means to end is set.
bool sleep_set_until(std::chrono::steady_clock::time_point end);
// Blocks the calling thread (at most `bound` of real time) until such a sleep is set, for a test
// that must not turn the UI thread meanwhile. Gives whether it was.
bool wait_for_sleep_set_until(std::chrono::steady_clock::time_point end,
                              std::chrono::steady_clock::duration bound = std::chrono::seconds(30));
}  // namespace testing

// Runs `work` on the blocking pool and resumes the calling task with its result. Not itself a
// coroutine: GCC 12 destroys a coroutine's by-value callable parameter twice. The same
// compiler also destroys twice a temporary with a destructor made inside a co_await
// expression: build such work in a statement of its own before awaiting it.
template <class F, class R = std::invoke_result_t<F>>
Task<R> run_blocking(F work) {
  static_assert(!std::is_void_v<R>, "run_blocking needs work that gives a value");
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [](auto handler, F work) {
        auto resume_on = asio::get_associated_executor(handler);
        asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work), resume_on]() mutable {
          R result = work();
          asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

// Starts plain blocking work on the pool, detached.
void spawn_blocking(std::function<void()> work);

}  // namespace fw::rt
