// The agenda loop's two timers followed on a clock the test drives: a refresh every minute, a
// tray tick every half minute, both at once at the start, and ticks missed during a long
// refresh served one after another once it ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agenda/loop_schedule.h"

namespace {

using agenda::LoopSchedule;
using agenda::LoopTick;
using Clock = LoopSchedule::Clock;
using std::chrono::seconds;

struct Served {
  LoopTick tick;
  seconds at;  // since the loop started
  bool operator==(const Served&) const = default;
};

std::string describe(const std::vector<Served>& served) {
  std::string text;
  for (const auto& s : served) {
    text += (s.tick == LoopTick::refresh ? "R@" : "T@") + std::to_string(s.at.count()) + " ";
  }
  return text;
}

// Runs the loop as it runs in the shell, on a clock that jumps to the next due tick instead of
// sleeping: a refresh holds the loop for `refresh_takes` of the time it starts at; a tray tick
// costs nothing (it is posted, not awaited). Stops before `until`.
std::vector<Served> follow(seconds until, const std::function<bool()>& refresh_first,
                           const std::function<seconds(seconds)>& refresh_takes) {
  const Clock::time_point start{};
  LoopSchedule schedule(start);
  Clock::time_point now = start;
  std::vector<Served> served;
  while (now - start < until) {
    auto tick = schedule.take_due(now, refresh_first());
    if (!tick) {
      now = schedule.next_due();
      continue;
    }
    const auto at = std::chrono::duration_cast<seconds>(now - start);
    served.push_back({*tick, at});
    if (*tick == LoopTick::refresh) now += refresh_takes(at);
  }
  return served;
}

std::vector<Served> ticks_of(const std::vector<Served>& served, LoopTick kind) {
  std::vector<Served> only;
  for (const auto& s : served) {
    if (s.tick == kind) only.push_back(s);
  }
  return only;
}

TEST(AgendaLoopSchedule, RefreshEveryMinuteAndTrayTickEveryHalfMinuteBothAtOnceAtTheStart) {
  for (bool refresh_first : {true, false}) {
    auto served = follow(seconds(300), [&] { return refresh_first; }, [](seconds) { return seconds(0); });
    SCOPED_TRACE(describe(served));
    std::vector<Served> refreshes;
    for (int at : {0, 60, 120, 180, 240}) refreshes.push_back({LoopTick::refresh, seconds(at)});
    std::vector<Served> trays;
    for (int at : {0, 30, 60, 90, 120, 150, 180, 210, 240, 270}) trays.push_back({LoopTick::tray, seconds(at)});
    EXPECT_EQ(ticks_of(served, LoopTick::refresh), refreshes);
    EXPECT_EQ(ticks_of(served, LoopTick::tray), trays);
    // At a time both are due, the coin decides which goes first.
    EXPECT_EQ(served.front().tick, refresh_first ? LoopTick::refresh : LoopTick::tray);
  }
}

TEST(AgendaLoopSchedule, TrayTickDueDuringARefreshIsServedWhenItEndsAndTheScheduleHolds) {
  // The refresh at one minute takes 25 seconds (a slow session read and answer) and is served
  // before the tray tick due with it.
  auto served = follow(seconds(150), [] { return true; },
                       [](seconds at) { return at == seconds(60) ? seconds(25) : seconds(0); });
  EXPECT_EQ(served, (std::vector<Served>{{LoopTick::refresh, seconds(0)},
                                         {LoopTick::tray, seconds(0)},
                                         {LoopTick::tray, seconds(30)},
                                         {LoopTick::refresh, seconds(60)},
                                         {LoopTick::tray, seconds(85)},
                                         {LoopTick::tray, seconds(90)},
                                         {LoopTick::refresh, seconds(120)},
                                         {LoopTick::tray, seconds(120)}}))
      << describe(served);
}

TEST(AgendaLoopSchedule, TicksMissedDuringALongRefreshFollowOneAfterAnother) {
  // The first refresh holds the loop for 95 seconds: the tray ticks of 30, 60 and 90 seconds
  // and the refresh of one minute are all served at 95, then the timers are back on time.
  auto served = follow(seconds(125), [] { return false; },
                       [](seconds at) { return at == seconds(0) ? seconds(95) : seconds(0); });
  EXPECT_EQ(served, (std::vector<Served>{{LoopTick::tray, seconds(0)},
                                         {LoopTick::refresh, seconds(0)},
                                         {LoopTick::tray, seconds(95)},
                                         {LoopTick::tray, seconds(95)},
                                         {LoopTick::tray, seconds(95)},
                                         {LoopTick::refresh, seconds(95)},
                                         {LoopTick::tray, seconds(120)},
                                         {LoopTick::refresh, seconds(120)}}))
      << describe(served);
}

}  // namespace
