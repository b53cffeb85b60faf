// What a webview's activations allow: one window and one hand-off each, and a trickle of
// hand-offs that no activation started.
#include <gtest/gtest.h>

#include "plan/user_activation.h"

namespace {

using namespace std::chrono_literals;
using plan::ActivationLedger;
using plan::Gesture;
using plan::HandOffDecision;

// A fixed base for all times, so the results don't depend on the real clock.
const auto kStart = plan::Clock::time_point{} + 1h;

// Asks for `asked` hand-offs at one instant and counts those allowed. Asking far more often than
// the ledger grants reveals the whole allowance, and uses it up for the calls that follow.
int hand_offs(ActivationLedger& ledger, Gesture gesture, plan::Clock::time_point now, int asked) {
  int allowed = 0;
  for (int i = 0; i < asked; ++i) allowed += ledger.take_hand_off(gesture, now) == HandOffDecision::allowed ? 1 : 0;
  return allowed;
}

// A window needs both a noted press and the engine's yes. The refusals for no and unknown must
// leave the press unspent, or the yes right after them would fail.
TEST(UserActivation, EachPressOpensOneWindowAndOnlyWithTheEnginesGesture) {
  ActivationLedger ledger;
  EXPECT_FALSE(ledger.take_window(Gesture::yes)) << "no press yet";
  ledger.note_activation(kStart);
  EXPECT_FALSE(ledger.take_window(Gesture::no));
  EXPECT_FALSE(ledger.take_window(Gesture::unknown));
  EXPECT_TRUE(ledger.take_window(Gesture::yes));
  EXPECT_FALSE(ledger.take_window(Gesture::yes)) << "the same press again";
  ledger.note_activation(kStart + 1s);
  ledger.note_activation(kStart + 2s);
  EXPECT_TRUE(ledger.take_window(Gesture::yes));
  EXPECT_FALSE(ledger.take_window(Gesture::yes)) << "presses do not add up";
  // A window and a hand-off are counted apart.
  ledger.note_activation(kStart + 3s);
  // Forty requests get one hand-off, and the window of the same press is still there afterwards.
  EXPECT_EQ(hand_offs(ledger, Gesture::yes, kStart + 3s, 40), 1);
  EXPECT_TRUE(ledger.take_window(Gesture::yes));
}

// With the engine's yes, a press is good for one hand-off however old it is, and without a press
// for none. When the engine is silent, a press 4 s old still counts and gives one, while at 6 s
// the request is treated as a script's and gets the burst. An explicit no gets the burst even
// right after a press.
TEST(UserActivation, HandOffsFollowPressesAndAScriptAloneGetsATrickle) {
  const struct {
    const char* name;
    bool pressed;
    std::chrono::milliseconds since_press;
    Gesture gesture;
    int allowed_of_forty;
  } cases[] = {
      {"the engine's gesture", true, 0ms, Gesture::yes, 1},
      {"the engine's gesture, long after the press", true, 60s, Gesture::yes, 1},
      {"the engine's gesture, no press", false, 0ms, Gesture::yes, 0},
      {"no word from the engine, right after a press", true, 4s, Gesture::unknown, 1},
      {"no word from the engine, long after a press", true, 6s, Gesture::unknown, plan::kScriptHandOffBurst},
      {"no word from the engine, no press", false, 0ms, Gesture::unknown, plan::kScriptHandOffBurst},
      {"no gesture, right after a press", true, 0ms, Gesture::no, plan::kScriptHandOffBurst},
  };
  for (const auto& c : cases) {
    ActivationLedger ledger;
    if (c.pressed) ledger.note_activation(kStart);
    EXPECT_EQ(hand_offs(ledger, c.gesture, kStart + c.since_press, 40), c.allowed_of_forty) << c.name;
  }
}

// The first call empties the burst, so what is allowed later shows what time alone has earned.
TEST(UserActivation, AScriptsHandOffsComeBackOneEveryInterval) {
  ActivationLedger ledger;
  EXPECT_EQ(hand_offs(ledger, Gesture::no, kStart, 40), plan::kScriptHandOffBurst);
  // One millisecond short earns nothing. These refused requests must not restart the interval, as
  // the next line expects a hand-off at its exact end.
  EXPECT_EQ(hand_offs(ledger, Gesture::no, kStart + plan::kScriptHandOffInterval - 1ms, 40), 0);
  EXPECT_EQ(hand_offs(ledger, Gesture::no, kStart + plan::kScriptHandOffInterval, 40), 1);
  EXPECT_EQ(hand_offs(ledger, Gesture::no, kStart + 10 * plan::kScriptHandOffInterval, 40), plan::kScriptHandOffBurst)
      << "a quiet spell earns the burst back, no more";
  // A press does not add to what the script may do alone.
  ledger.note_activation(kStart + 11 * plan::kScriptHandOffInterval);
  // One interval has passed since the burst was emptied, so one is allowed; the press just noted
  // would have made it two.
  EXPECT_EQ(hand_offs(ledger, Gesture::no, kStart + 11 * plan::kScriptHandOffInterval, 40), 1);
}

}  // namespace
