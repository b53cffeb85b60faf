// startup-bench: the shell's start-up time, memory and idle CPU, each as a
// ratio against a minimal program showing the same page, measured in one run.
//
//   startup-bench [--rounds N]
//
// The last three lines of the output are "startup ratio: X", "memory ratio: X"
// and "idle cpu percent: X", for scripts to read.

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "bench_main.h"
#include "launch.h"
#include "process_tree.h"
#include "standin_service.h"
#include "startup_steps.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;
using bench::Spread;
using bench::Stage;
using bench::Subject;
using bench::milliseconds_between;
using bench::name_of;
using bench::spread_of;

constexpr int kDefaultRounds = 5;
// Memory is read this long after the load event, and the idle window follows directly on that
// reading.
constexpr auto kSettleAfterLoad = 1s;
constexpr auto kIdleWindow = 10s;

// The figures of one run of one program. summary_of reduces the double fields to spreads over the
// rounds; the steps and the CPU by process go to print_startup_steps.
struct Measurement {
  double startup_ms = 0;
  double page_request_ms = 0;
  double startup_cpu_ms = 0;  // CPU the tree used until the load: what start-up costs a busy machine
  double pss_mib = 0;
  double distinct_mib = 0;  // 0 where page frames cannot be read
  double idle_cpu_percent = 0;
  bench::TreeMemory memory;
  std::vector<bench::TraceStep> steps;
  std::map<std::string, double> cpu_ms_by_process;
  // Stays false for the baseline, and for a shell run in which no agenda request was seen.
  bool agenda_signed_in = false;
};

// CPU use of the tree under `root` over the idle window, in percent of one core. The tree is
// listed anew for the second sample, so processes started meanwhile count too. With 100 ticks per
// second, 15 ticks in 10 seconds give 100 * 15 / 100 / 10 = 1.5.
double idle_cpu_percent(pid_t root) {
  // Taken before the first sample, while the end is read after the second, so the time spent
  // scanning /proc is part of the divisor.
  const auto window_start = Clock::now();
  const bench::TreeCpu before = bench::tree_cpu(bench::process_tree(root));
  std::this_thread::sleep_for(kIdleWindow);
  const bench::TreeCpu after = bench::tree_cpu(bench::process_tree(root));
  const double seconds = std::chrono::duration<double>(Clock::now() - window_start).count();
  // The tick counts are unsigned. If a process left the tree and took its ticks along, the plain
  // difference could wrap to a huge number; this reports 0 instead.
  const double used = after.ticks >= before.ticks ? static_cast<double>(after.ticks - before.ticks) : 0.0;
  return 100.0 * used / static_cast<double>(bench::ticks_per_second()) / seconds;
}

// Launches one program and takes its figures in a fixed order: start-up times from the launch
// result, memory after the settling pause, then idle CPU, then the trace log. A successful call
// takes at least the settling pause and the idle window, counted from the load.
std::expected<Measurement, std::string> measure(Subject subject, const Stage& stage) {
  auto run = bench::launch(subject, stage);
  if (!run) return std::unexpected(run.error());
  Measurement measurement;
  measurement.startup_ms = milliseconds_between(run->started, run->loaded);
  // Without a recorded page request the figure stays 0 and no "page-requested" step is added
  // further down.
  if (run->page_requested) measurement.page_request_ms = milliseconds_between(run->started, *run->page_requested);
  // Turns ticks into milliseconds: at 100 ticks per second, 37 ticks are 370 ms.
  measurement.startup_cpu_ms =
      1000.0 * static_cast<double>(run->cpu_at_load.ticks) / static_cast<double>(bench::ticks_per_second());

  // Sleeps until a point counted from the load event, not for a duration, so time already spent
  // since then does not push the memory reading later.
  std::this_thread::sleep_until(run->loaded + kSettleAfterLoad);
  // Lists the tree at this moment, so helper processes started after the load are included.
  measurement.memory = bench::tree_memory(bench::process_tree(run->program->pid()));
  measurement.pss_mib = static_cast<double>(measurement.memory.pss_kib) / 1024.0;
  if (auto kib = measurement.memory.distinct_resident_kib) measurement.distinct_mib = static_cast<double>(*kib) / 1024.0;
  measurement.idle_cpu_percent = idle_cpu_percent(run->program->pid());
  measurement.cpu_ms_by_process = run->cpu_ms_at_load_by_name;
  // Read after the idle window, so steps the program logged after its load event are in the list
  // as well.
  measurement.steps = bench::read_startup_trace(run->scratch.path() / "program.log", run->started);
  // Adds what the benchmark saw from outside as a step on the same time scale as the trace, in
  // milliseconds from the start. The other TraceStep fields keep their defaults.
  auto moment = [&](std::string name, Clock::time_point at) {
    measurement.steps.push_back({.name = std::move(name), .at_ms = milliseconds_between(run->started, at)});
  };
  if (run->page_requested) moment("page-requested", *run->page_requested);
  moment("load-event", run->loaded);
  if (subject == Subject::shell) {
    if (auto agenda = stage.beacon.agenda_requested()) {
      moment("agenda-requested", agenda->at);
      measurement.agenda_signed_in = agenda->signed_in;
    }
  }
  // Checked last so that an exit at any point above discards the run; its memory and idle figures
  // would otherwise describe a program that was partly or wholly gone.
  if (run->program->has_exited()) {
    run->scratch.keep();
    return std::unexpected("the program exited while it was measured (logs in " + run->scratch.path().string() + ")");
  }
  return measurement;
}

struct Summary {
  Spread startup_ms;
  Spread page_request_ms;
  Spread startup_cpu_ms;
  Spread pss_mib;
  Spread distinct_mib;
  Spread idle_cpu_percent;
};

// Collects one figure over all runs by a pointer to the member and reduces it to a Spread, once
// for each field of Summary.
Summary summary_of(const std::vector<Measurement>& runs) {
  auto of = [&runs](double Measurement::*field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*field);
    return spread_of(std::move(values));
  };
  // Filled by position, and all members have the same type: the order here must match the
  // declarations in Summary, as a swap would still compile.
  return {of(&Measurement::startup_ms), of(&Measurement::page_request_ms), of(&Measurement::startup_cpu_ms),
          of(&Measurement::pss_mib),
          of(&Measurement::distinct_mib),           of(&Measurement::idle_cpu_percent)};
}

// The number of rounds, the content path and the idle window are filled in from the code. The "one
// second after the load" is plain text and has to be changed by hand together with
// kSettleAfterLoad.
void print_method(int rounds) {
  std::printf(
      "# start-up benchmark: the shell against a baseline (one GTK window, one WebKitGTK webview, same page),\n"
      "# %d rounds, alternating, the order swapped every round; medians below.\n"
      "# Each program runs under an Xvfb display and a session bus of its own, both ready before its clock\n"
      "# starts, with empty data, cache and configuration folders but one shared Mesa shader cache, warmed by\n"
      "# an untimed start of each program first (a cold one makes every web process compile the same shaders).\n"
      "# start-up: from just before the program is spawned to the moment the stand-in service, run inside this\n"
      "#   benchmark, receives the request a script on %s sends from the page's load event. Both programs\n"
      "#   load that same page from the same service, so the beacon's delay is the same for both.\n"
      "#   \"CPU\" is what the whole tree had used by then; wall time grows with it on a busy machine.\n"
      "# memory: sum of PSS (smaps_rollup) over the program and all its descendants, WebKit's processes\n"
      "#   included, one second after the load. PSS shares a page among every process mapping it, so it\n"
      "#   falls while other programs run the same libraries; \"distinct\" counts each resident physical page\n"
      "#   of the tree once (from pagemap, needs root) and is unmoved by them. The ratio line uses PSS.\n"
      "# The shell starts signed in (a session cookie in its cookie store), with a paired stand-in Bridge beside it,\n"
      "#   an update feed set and its start-up trace on; its steps are listed below the medians.\n"
      "# idle CPU: utime+stime of every process of that tree, plus what it reaped (cutime+cstime), over the\n"
      "#   next %lld idle seconds, in percent of one core.\n",
      rounds, std::string(bench::kContentPath).c_str(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count()));
}

void print_measurement(int round, Subject subject, const Measurement& run) {
  // Adds up only processes whose PSS could be read; those counted as unreadable are not in
  // count_by_name.
  int processes = 0;
  for (const auto& [name, count] : run.memory.count_by_name) processes += count;
  std::printf("round %d %-8s start-up %7.1f ms (page requested at %6.1f ms, CPU %6.1f ms)  memory %6.1f MiB PSS, "
              "%6.1f MiB distinct, in %d processes  idle CPU %.2f %%\n",
              round, std::string(name_of(subject)).c_str(), run.startup_ms, run.page_request_ms, run.startup_cpu_ms,
              run.pss_mib,
              run.distinct_mib, processes, run.idle_cpu_percent);
  // Shows each line as soon as its run ends, even when the output goes to a pipe or a file, where
  // it would otherwise sit in the buffer.
  std::fflush(stdout);
}

void print_summary(Subject subject, const Summary& summary) {
  std::printf("median  %-8s start-up %7.1f ms (page requested at %6.1f ms, CPU %6.1f ms)  memory %6.1f MiB PSS, "
              "%6.1f MiB distinct  idle CPU %.2f %%\n",
              std::string(name_of(subject)).c_str(), summary.startup_ms.median, summary.page_request_ms.median,
              summary.startup_cpu_ms.median,
              summary.pss_mib.median, summary.distinct_mib.median, summary.idle_cpu_percent.median);
  std::printf("range   %-8s start-up %.1f-%.1f ms  memory %.1f-%.1f MiB  idle CPU %.2f-%.2f %%\n",
              std::string(name_of(subject)).c_str(), summary.startup_ms.low, summary.startup_ms.high,
              summary.pss_mib.low, summary.pss_mib.high, summary.idle_cpu_percent.low, summary.idle_cpu_percent.high);
}

void print_memory_by_process(Subject subject, const Measurement& run) {
  std::printf("memory of the %s's processes (last round):", std::string(name_of(subject)).c_str());
  for (const auto& [name, kib] : run.memory.pss_kib_by_name) {
    // The lookup with at() cannot miss, because tree_memory fills both maps together under the
    // same names.
    std::printf("  %s x%d %.1f MiB", name.c_str(), run.memory.count_by_name.at(name), static_cast<double>(kib) / 1024.0);
  }
  std::printf("\n");
}

// Runs all rounds first and prints the summaries only when they succeeded; an error goes to stderr
// and gives exit status 1, without any ratio line.
int run_rounds(const Stage& stage, int rounds) {
  auto pairs = bench::measure_rounds<Measurement>(
      rounds, [&stage](Subject subject) { return measure(subject, stage); }, print_measurement);
  if (!pairs) {
    std::fprintf(stderr, "startup-bench: %s\n", pairs.error().c_str());
    return 1;
  }
  std::vector<Measurement> shell_runs;
  std::vector<Measurement> baseline_runs;
  // The runs are moved out of the pairs, so `pairs` must not be read after this loop.
  for (auto& pair : *pairs) {
    shell_runs.push_back(std::move(pair.shell));
    baseline_runs.push_back(std::move(pair.baseline));
  }

  const Summary shell = summary_of(shell_runs);
  const Summary baseline = summary_of(baseline_runs);
  print_summary(Subject::shell, shell);
  print_summary(Subject::baseline, baseline);
  // The tuples hold pointers, so the runs with their steps and maps are not copied.
  for (const auto& [subject, runs, summary] : {std::tuple{Subject::shell, &shell_runs, &shell},
                                               std::tuple{Subject::baseline, &baseline_runs, &baseline}}) {
    std::vector<std::vector<bench::TraceStep>> steps;
    std::vector<std::map<std::string, double>> cpu_by_process;
    for (const auto& run : *runs) {
      steps.push_back(run.steps);
      cpu_by_process.push_back(run.cpu_ms_by_process);
    }
    bench::print_startup_steps(name_of(subject), steps, summary->startup_ms.median, cpu_by_process);
  }
  // Counts the shell rounds without a signed-in agenda request, whether it came signed out or
  // never came. Such rounds only cause a warning; their figures stay in the medians.
  const auto signed_out =
      std::count_if(shell_runs.begin(), shell_runs.end(), [](const Measurement& run) { return !run.agenda_signed_in; });
  if (signed_out) std::printf("WARNING: in %d rounds the shell's agenda request came signed out or not at all\n", static_cast<int>(signed_out));
  // back() needs at least one run in each list, so `rounds` must not be 0.
  print_memory_by_process(Subject::shell, shell_runs.back());
  print_memory_by_process(Subject::baseline, baseline_runs.back());
  // A median of 0 comes from runs whose page frames could not be read; the check also keeps the
  // division from having a zero below the line.
  if (shell.distinct_mib.median > 0 && baseline.distinct_mib.median > 0) {
    std::printf("memory ratio by distinct pages: %.2f\n", shell.distinct_mib.median / baseline.distinct_mib.median);
  }
  // Shell over baseline, so above 1 means the shell is slower: 900 ms against 600 ms prints 1.50.
  // Any new output has to go before these three lines, which scripts expect last.
  std::printf("startup ratio: %.2f\n", shell.startup_ms.median / baseline.startup_ms.median);
  std::printf("memory ratio: %.2f\n", shell.pss_mib.median / baseline.pss_mib.median);
  // The shell's own median, not divided by the baseline's.
  std::printf("idle cpu percent: %.2f\n", shell.idle_cpu_percent.median);
  return 0;
}

}  // namespace

// bench_main gets the two functions as callbacks, and its result becomes the exit status.
int main(int argc, char** argv) {
  return bench::bench_main(argc, argv, {.name = "startup-bench",
                                        .default_rounds = kDefaultRounds,
                                        .most_rounds = 1000,
                                        .print_method = print_method,
                                        .run = run_rounds});
}
