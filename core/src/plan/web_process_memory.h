// How much memory one web process may take before the engine ends it.
#pragma once

#include <cstdint>

namespace plan {

// A quarter of the machine's memory, at least 1 GiB and at most 4 GiB (in MiB). The web process
// is one of several the user runs beside each other (the network process, the shell, the Bridge,
// the user's own programs); a quarter keeps one runaway page from pushing the machine into swap
// or making the kernel's out-of-memory killer pick some other program, and leaves the pages
// of the service, which share one process, room for large images and canvases. Below 1 GiB
// ordinary pages would be ended; past 4 GiB nothing a page of the service does needs more.
std::uint64_t web_process_memory_limit_mib(std::uint64_t physical_mib);

}  // namespace plan
