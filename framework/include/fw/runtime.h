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

namespace detail {
template <class R, class F>
Task<R> call_blocking(F* work) {
  co_return (*work)();
}
}  // namespace detail

// Runs `work` on the blocking pool and resumes the calling task with its result.
// `work` stays in this frame; the pool runs it through a pointer. A coroutine lambda that held
// it by value (an init-capture) released what it had captured twice under g++ 12. The same
// compiler also destroys twice a temporary with a destructor that is made inside a co_await
// expression: work that captures values by copy is built and called before the co_await, or
// captures only references.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> run_blocking(F work) {
  co_return co_await asio::co_spawn(blocking_pool(), detail::call_blocking<R>(&work), asio::use_awaitable);
}

// Starts plain blocking work on the pool, detached.
void spawn_blocking(std::function<void()> work);

}  // namespace fw::rt
