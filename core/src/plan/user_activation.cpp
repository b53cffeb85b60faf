#include "plan/user_activation.h"

namespace plan {

void ActivationLedger::note_activation(Clock::time_point now) {
  ++activations_;
  last_activation_ = now;
}

bool ActivationLedger::take_window(Gesture gesture) {
  if (gesture != Gesture::yes || used_for_window_ == activations_) return false;
  used_for_window_ = activations_;
  return true;
}

HandOffDecision ActivationLedger::take_hand_off(Gesture gesture, Clock::time_point now) {
  const bool unused = used_for_hand_off_ != activations_;
  switch (gesture) {
    case Gesture::yes:
      if (!unused) return HandOffDecision::dropped;
      used_for_hand_off_ = activations_;
      return HandOffDecision::allowed;
    case Gesture::unknown:
      // Right after a press the request is taken as its result; what the same press already
      // paid for is not the page's to repeat.
      if (recent_activation(now)) {
        if (!unused) return HandOffDecision::dropped;
        used_for_hand_off_ = activations_;
        return HandOffDecision::allowed;
      }
      break;
    case Gesture::no: break;
  }
  return script_hand_offs_.take(now) ? HandOffDecision::allowed : HandOffDecision::dropped;
}

bool ActivationLedger::recent_activation(Clock::time_point now) const {
  return last_activation_ && now - *last_activation_ <= kActivationWindow;
}

}  // namespace plan
