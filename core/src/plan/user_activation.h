// What a person's own input lets one webview do, as browsers bound it: each press of a key or
// a button (an activation) opens at most one new window and hands at most one address to the
// system. A hand-off that no activation started is a page's script acting alone: a few per
// view, then one every few seconds, the rest dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "plan/token_bucket.h"

namespace plan {

using Clock = std::chrono::steady_clock;

// How long after a press a request the engine cannot tie to it still counts as its result.
inline constexpr auto kActivationWindow = std::chrono::seconds(5);
// Hand-offs without an activation: this many at once, then one per interval.
inline constexpr int kScriptHandOffBurst = 3;
inline constexpr auto kScriptHandOffInterval = std::chrono::seconds(3);

// Whether the engine says the request came from the user's gesture; `unknown` where it does
// not say (a document's response, a failed load).
enum class Gesture { yes, no, unknown };

enum class HandOffDecision { allowed, dropped };

class ActivationLedger {
 public:
  // A press of a key or a button in the view.
  void note_activation(Clock::time_point now);
  // A new window for the view's page: only the gesture of an activation not used for one yet.
  bool take_window(Gesture gesture);
  // An address for the system's handler.
  HandOffDecision take_hand_off(Gesture gesture, Clock::time_point now);
  // Whether the last press was within the activation window: what the engine cannot tie to a
  // press (a download, for one) is taken as the user's only then.
  bool recent_activation(Clock::time_point now) const;

 private:

  std::uint64_t activations_ = 0;
  std::uint64_t used_for_window_ = 0;
  std::uint64_t used_for_hand_off_ = 0;
  std::optional<Clock::time_point> last_activation_;
  TokenBucket script_hand_offs_{kScriptHandOffBurst, kScriptHandOffInterval};
};

}  // namespace plan
