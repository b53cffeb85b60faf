// Start-up failures end the process with status 101 and one line on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/app.h"

namespace shell {
namespace {

const std::vector<std::string> kArgs = {"brannowick-desktop"};

TEST(StartupDeathTest, FailingContextBuildExitsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto failing = []() -> AppContext { throw std::runtime_error("table is corrupt"); };
  EXPECT_EXIT(run(kArgs, failing), ::testing::ExitedWithCode(101),
              "building the generated application context failed during its creation: table is corrupt");
}

TEST(StartupDeathTest, FailingApplicationBuildExitsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without a display GTK cannot start, so building the application fails.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        run(kArgs);
      },
      ::testing::ExitedWithCode(101), "the Brannowick shell failed to start: ");
}

}  // namespace
}  // namespace shell
