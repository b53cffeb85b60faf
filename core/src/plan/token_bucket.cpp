/*
 * A token bucket refilled lazily, inside take().
 */
#include "plan/token_bucket.h"

#include <algorithm>

namespace plan {

bool TokenBucket::take(Clock::time_point now) {
  if (refilled_ && now > *refilled_) {
    // Fractions count: half an interval earns 0.5.
    const double earned = std::chrono::duration<double>(now - *refilled_) / interval_;
    available_ = std::min(burst_, available_ + earned);
  }
  // An earlier `now` must not move the mark back, or time would be earned twice.
  if (!refilled_ || now > *refilled_) refilled_ = now;
  if (available_ < 1) return false;
  available_ -= 1;
  return true;
}

}  // namespace plan
