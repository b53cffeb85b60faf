// The shell's start-up step by step: the lines its start-up trace writes, put beside the
// benchmark's own clock, and their medians over the rounds as a table.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "load_beacon.h"

namespace bench {

struct TraceStep {
  std::string name;      // a name seen again in the same run gets "#2", "#3", ...
  double at_ms = 0;      // its start, from the program's spawn
  double wall_ms = 0;    // 0 for a moment
  double cpu_ms = 0;     // CPU of the thread that ran it
  bool is_moment = true;
};

// The trace lines in `log`, timed from `started`; lines that do not parse are skipped.
std::vector<TraceStep> read_startup_trace(const std::filesystem::path& log, Clock::time_point started);

// Medians over the rounds, in the order of their median start, each step's share of the
// start-up time (its wall time over `startup_ms`), and the CPU each kind of process had used
// by the load.
void print_startup_steps(std::string_view subject, const std::vector<std::vector<TraceStep>>& rounds, double startup_ms,
                         const std::vector<std::map<std::string, double>>& cpu_by_process);

}  // namespace bench
