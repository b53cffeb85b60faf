// The one async runtime of the process: detached tasks on a small multi-thread scheduler,
// timers, time-outs and a pool for blocking work. Started on first use, never stopped.
#pragma once

#include <asio/awaitable.hpp>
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

// Suspends the calling task for `duration`.
Task<void> sleep(std::chrono::steady_clock::duration duration);

// Runs `work` on the blocking pool and resumes the calling task with its result.
template <class F, class R = std::invoke_result_t<F>>
Task<R> run_blocking(F work) {
  co_return co_await asio::co_spawn(
      blocking_pool(), [work = std::move(work)]() mutable -> Task<R> { co_return work(); },
      asio::use_awaitable);
}

// Starts plain blocking work on the pool, detached.
void spawn_blocking(std::function<void()> work);

}  // namespace fw::rt
