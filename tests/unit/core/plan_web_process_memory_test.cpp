/*
 * Runs machine sizes in MiB through the limit: 6144 / 4 gives 1536, while 2048 / 4 = 512 is raised
 * to 1024 and larger machines stop at 4096.
 */
#include <gtest/gtest.h>

#include "plan/web_process_memory.h"

namespace plan {
namespace {

TEST(WebProcessMemory, AQuarterOfTheMachineWithinOneToFourGiB) {
  struct Case {
    std::uint64_t physical_mib;
    std::uint64_t limit_mib;
  } cases[] = {
      {0, 1024}, {2048, 1024}, {4096, 1024}, {6144, 1536}, {8192, 2048},
      {16384, 4096}, {24103, 4096}, {262144, 4096},
  };
  for (const auto& c : cases) EXPECT_EQ(web_process_memory_limit_mib(c.physical_mib), c.limit_mib) << c.physical_mib;
}

}  // namespace
}  // namespace plan
