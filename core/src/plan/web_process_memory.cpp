/*
 * Clamps a quarter of physical memory: 2048 gives 1024, 8192 gives 2048, 32768 gives 4096.
 */
#include "plan/web_process_memory.h"

#include <algorithm>

namespace plan {

std::uint64_t web_process_memory_limit_mib(std::uint64_t physical_mib) {
  constexpr std::uint64_t kLeast = 1024;
  constexpr std::uint64_t kMost = 4096;
  return std::clamp<std::uint64_t>(physical_mib / 4, kLeast, kMost);
}

}  // namespace plan
