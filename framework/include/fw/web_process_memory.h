// The memory each web process may take before the engine ends it.
#pragma once

#include <cstdint>

namespace fw::testing {
// Web processes of the web contexts built after this call end past `mib` instead of past the
// limit chosen from the machine's memory, so that a test of a runaway page does not need the
// gigabytes a large machine allows. 0 goes back to the machine's limit.
void set_web_process_memory_limit_mib(std::uint64_t mib);
}  // namespace fw::testing
