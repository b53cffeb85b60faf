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
#include <functional>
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

namespace testing {
// For tests of long schedules (a check every four hours). Once enabled, before the first sleep
// of the process, the clock of every sleep stands still and moves only by advance_clock, at
// once, ending the sleeps due by then. Enabling it makes the scheduler look at its timers
// every few milliseconds; the program itself never does.
void use_adjustable_clock();
void advance_clock(std::chrono::steady_clock::duration by);
// The runtime's clock.
std::chrono::steady_clock::time_point now();
// Whether a sleep that ends exactly at `end` of the runtime's clock is set. A sleep's end is
// fixed when it starts, so a test moves the clock once the sleep it means to end is set.
bool sleep_set_until(std::chrono::steady_clock::time_point end);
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
