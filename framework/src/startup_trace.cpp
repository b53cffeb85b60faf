/*
 * Writes a line to stderr for a traced startup moment or span, provided the environment switches
 * tracing on. A mark is a single instant with zero durations. A Step reads the clocks when it is
 * built and reports when it is destroyed, so nested steps print before the one around them.
 */
#include "fw/startup_trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fw::startup_trace {
namespace {

std::int64_t clock_us(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void write_line(std::string_view step, std::int64_t at_us, std::int64_t wall_us, std::int64_t cpu_us,
                std::int64_t process_cpu_us) {
  // One write per line, so lines of steps on other threads never interleave.
  std::fprintf(stderr, "startup-trace %.*s at_us=%lld wall_us=%lld cpu_us=%lld process_cpu_us=%lld\n",
               static_cast<int>(step.size()), step.data(), static_cast<long long>(at_us),
               static_cast<long long>(wall_us), static_cast<long long>(cpu_us),
               static_cast<long long>(process_cpu_us));
}

}  // namespace

bool enabled() {
  static const bool on = [] {
    const char* value = std::getenv("BRANNOWICK_STARTUP_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return on;
}

void mark(std::string_view step) {
  if (!enabled()) return;
  write_line(step, clock_us(CLOCK_MONOTONIC), 0, 0, clock_us(CLOCK_PROCESS_CPUTIME_ID));
}

Step::Step(std::string_view name) : name_(name), on_(enabled()) {
  if (!on_) return;
  process_cpu_us_ = clock_us(CLOCK_PROCESS_CPUTIME_ID);
  thread_cpu_us_ = clock_us(CLOCK_THREAD_CPUTIME_ID);
  // Read last here and first in the destructor, so the wall time leaves out the cost of the CPU
  // clock reads.
  start_us_ = clock_us(CLOCK_MONOTONIC);
}

Step::~Step() {
  if (!on_) return;
  const std::int64_t end_us = clock_us(CLOCK_MONOTONIC);
  // Wall and thread time are differences; the process figure is the total at the step's start.
  write_line(name_, start_us_, end_us - start_us_, clock_us(CLOCK_THREAD_CPUTIME_ID) - thread_cpu_us_,
             process_cpu_us_);
}

}  // namespace fw::startup_trace
