/*
 * Turns a program's start-up trace log into TraceStep values and prints the medians of such steps
 * over several rounds. read_startup_trace handles the log of one run; print_startup_steps takes
 * the steps of all rounds, matches them by name and lists them in order of time. Repeated steps
 * are numbered on reading, so that the matching pairs first with first and second with second.
 */
#include "startup_steps.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace bench {
namespace {

constexpr std::string_view kTracePrefix = "startup-trace ";

// The blank in front of the key keeps "at_us" from matching inside a longer key that ends the same
// way. Parsing stops at the first character that is not part of the number, so " wall_us=1500
// cpu_us=900" gives 1500 for wall_us.
std::optional<long long> field(std::string_view line, std::string_view key) {
  const std::string wanted = " " + std::string(key) + "=";
  const std::size_t found = line.find(wanted);
  if (found == std::string_view::npos) return std::nullopt;
  const char* begin = line.data() + found + wanted.size();
  long long value = 0;
  const auto [end, error] = std::from_chars(begin, line.data() + line.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  return value;
}

// Sorts its own copy. For 3, 1, 10, 2 the middle pair is 2 and 3, so the result is 2.5; an empty
// list gives 0.
double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

// The log's at_us must count from the same epoch as Clock: 5250000 with a start at 5000000 becomes
// 250 ms. A log that cannot be opened gives no steps.
std::vector<TraceStep> read_startup_trace(const std::filesystem::path& log, Clock::time_point started) {
  const double started_us =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count());
  std::vector<TraceStep> steps;
  std::map<std::string, int> seen;
  std::ifstream input(log);
  std::string line;
  while (std::getline(input, line)) {
    // The prefix may stand anywhere in a line, so text logged before it does no harm.
    const std::size_t begin = line.find(kTracePrefix);
    if (begin == std::string::npos) continue;
    const std::string_view rest = std::string_view(line).substr(begin + kTracePrefix.size());
    const std::string name(rest.substr(0, rest.find(' ')));
    const auto at = field(rest, "at_us");
    const auto wall = field(rest, "wall_us");
    const auto cpu = field(rest, "cpu_us");
    // Skips incomplete lines before the count below, so they do not use up a number.
    if (name.empty() || !at || !wall || !cpu) continue;
    // The first "x" keeps its name and the next one becomes "x#2".
    const int count = ++seen[name];
    steps.push_back({.name = count == 1 ? name : name + "#" + std::to_string(count),
                     .at_ms = (static_cast<double>(*at) - started_us) / 1000.0,
                     .wall_ms = static_cast<double>(*wall) / 1000.0,
                     .cpu_ms = static_cast<double>(*cpu) / 1000.0,
                     .is_moment = *wall == 0 && *cpu == 0});
  }
  return steps;
}

void print_startup_steps(std::string_view subject, const std::vector<std::vector<TraceStep>>& rounds, double startup_ms,
                         const std::vector<std::map<std::string, double>>& cpu_by_process) {
  struct Collected {
    std::vector<double> at, wall, cpu;
    bool is_moment = true;
  };
  std::map<std::string, Collected> by_name;
  for (const auto& round : rounds) {
    for (const auto& step : round) {
      auto& collected = by_name[step.name];
      collected.at.push_back(step.at_ms);
      collected.wall.push_back(step.wall_ms);
      collected.cpu.push_back(step.cpu_ms);
      // A step is shown as a bare moment only if it was one in every round that had it.
      collected.is_moment = collected.is_moment && step.is_moment;
    }
  }
  struct Row {
    std::string name;
    double at, wall, cpu;
    bool is_moment;
    std::size_t seen;
  };
  std::vector<Row> rows;
  for (const auto& [name, collected] : by_name) {
    rows.push_back({name, median_of(collected.at), median_of(collected.wall), median_of(collected.cpu),
                    collected.is_moment, collected.at.size()});
  }
  // Steps with equal times keep the map's order, by name.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.at < b.at; });

  const std::string name(subject);
  std::printf("start-up steps of the %s, medians of %zu rounds (\"at\": from the spawn; share: the step's wall time\n"
              "  in the %s's median start-up of %.1f ms; steps after the load event did not delay it):\n",
              name.c_str(), rounds.size(), name.c_str(), startup_ms);
  std::printf("  %-24s %9s %9s %9s %7s\n", "step", "at ms", "wall ms", "cpu ms", "share");
  for (const auto& row : rows) {
    // Marks steps missing from some rounds, since their medians cover only the rounds that had
    // them.
    std::string seen = row.seen == rounds.size() ? "" : "  (in " + std::to_string(row.seen) + " rounds)";
    if (row.is_moment) {
      std::printf("  %-24s %9.1f %9s %9s %7s%s\n", row.name.c_str(), row.at, "", "", "", seen.c_str());
    } else {
      // A step of 150 ms in a start-up of 600 ms has a share of 25.0%.
      std::printf("  %-24s %9.1f %9.1f %9.1f %6.1f%%%s\n", row.name.c_str(), row.at, row.wall, row.cpu,
                  startup_ms > 0 ? 100.0 * row.wall / startup_ms : 0.0, seen.c_str());
    }
  }
  std::map<std::string, std::vector<double>> cpu;
  for (const auto& round : cpu_by_process) {
    // A process absent from a round adds no zero, so its median covers only the rounds that list
    // it.
    for (const auto& [name, ms] : round) cpu[name].push_back(ms);
  }
  std::printf("CPU the %s's processes had used by the load, medians:", name.c_str());
  for (const auto& [name, values] : cpu) std::printf("  %s %.0f ms", name.c_str(), median_of(values));
  std::printf("\n");
}

}  // namespace bench
