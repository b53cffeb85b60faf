// Work handed to the blocking pool keeps what it captured alive exactly as long as it runs,
// and gives each captured object back exactly once.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "fw/runtime.h"

namespace {

TEST(RunBlocking, CapturedValuesAreReleasedOnce) {
  auto token = std::make_shared<int>(7);
  std::promise<long> seen_inside;
  auto done = seen_inside.get_future();
  fw::rt::spawn([token, &seen_inside]() -> fw::rt::Task<void> {
    long inside = 0;
    for (int round = 0; round < 3; ++round) {
      // Named and called outside the co_await expression (see runtime.h).
      auto job = [token] { return token.use_count(); };
      auto ran = fw::rt::run_blocking(job);
      inside = co_await std::move(ran);
    }
    seen_inside.set_value(inside);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(done.get(), 2);
  // The spawned task's own copy goes when its frame ends; every other copy is gone already.
  for (int i = 0; i < 1000 && token.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
