#include "fw/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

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
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void spawn_blocking(std::function<void()> work) {
  asio::post(blocking_pool(), std::move(work));
}

}  // namespace fw::rt
