// The start-up trace: where a start spends its time, step by step, for bench/startup.
//
// Off unless BRANNOWICK_STARTUP_TRACE is exactly "1" when the program starts; then every step
// writes one line on standard error:
//
//   startup-trace <step> at_us=<A> wall_us=<W> cpu_us=<C> process_cpu_us=<P>
//
// A is the step's start on the monotonic clock (CLOCK_MONOTONIC, in microseconds: the same
// clock as a benchmark's std::chrono::steady_clock, so it can put the step beside its own
// spawn and load times), W its wall time, C the CPU its own thread spent in it, P the CPU of
// the whole process when it began. A moment (`mark`) has W and C of 0. Step names are words
// joined by '-' and never hold a space.
#pragma once

#include <cstdint>
#include <string_view>

namespace fw::startup_trace {

// Read once; false unless the variable was "1".
bool enabled();

// A moment of the start-up, such as "content-loaded".
void mark(std::string_view step);

// A step on the current thread, from its construction to its destruction.
class Step {
 public:
  explicit Step(std::string_view name);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  std::string_view name_;  // a literal: steps are named in the code
  std::int64_t start_us_ = 0;
  std::int64_t thread_cpu_us_ = 0;
  std::int64_t process_cpu_us_ = 0;
  bool on_ = false;
};

}  // namespace fw::startup_trace
