// How often something may happen when no one asks for each time: a burst at once, then one
// more each interval; a quiet spell earns the burst back, no more.
#pragma once

#include <chrono>
#include <optional>

namespace plan {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(int burst, Clock::duration interval) : burst_(burst), interval_(interval), available_(burst) {}
  // Whether one more may happen at `now`; uses up its share when it may.
  bool take(Clock::time_point now);

 private:
  double burst_;
  Clock::duration interval_;
  double available_;
  std::optional<Clock::time_point> refilled_;
};

}  // namespace plan
