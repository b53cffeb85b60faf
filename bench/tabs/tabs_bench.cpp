// tabs-bench: what each further tab costs the shell, in memory and in the time
// to open it, each as a ratio against a minimal program that opens one more
// plain webview on the same page, measured pair by pair in one run.
//
//   tabs-bench [--rounds N]
//
// The last two lines of the output are "tab memory ratio: X" and
// "tab open ratio: X", for scripts to read.

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "bench_main.h"
#include "launch.h"
#include "process_tree.h"
#include "standin_service.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;
using bench::Spread;
using bench::Stage;
using bench::Subject;
using bench::milliseconds_between;
using bench::name_of;
using bench::spread_of;

// One round is a run of each program; run_rounds takes the median of the per-round ratios.
constexpr int kDefaultRounds = 3;
constexpr int kMostTabs = 8;
// The tab counts at which memory is read. 1 and kMostTabs must stay in the list, because
// memory_per_tab looks both up with at(), which throws on a missing key. print_method spells out
// "1st, 4th and last" as plain text, so a change here needs one there.
constexpr std::array kMeasuredTabs{1, 4, kMostTabs};
constexpr auto kSettleAfterLoad = 1s;
// Each Ctrl+T comes once the last tab's page has loaded and the program had a
// moment to finish what it does after that (the shell's header, for one).
constexpr auto kPauseBetweenTabs = 500ms;
// The search in focus_program waits for a matching window with no limit of its own; this bounds
// it.
constexpr auto kXdotoolTimeout = 10s;

// One reading of the whole process tree. pss_mib and processes are derived from memory, which is
// kept for the breakdown by process name.
struct TabsMemory {
  double pss_mib = 0;
  int processes = 0;
  bench::TreeMemory memory;
};

// One run of one program. A complete run holds seven entries in open_ms, for tabs 2 to 8; the
// first page comes with the launch and is not timed here.
struct Measurement {
  std::map<int, TabsMemory> by_tabs;  // for each of kMeasuredTabs
  std::vector<double> open_ms;        // Ctrl+T to the new page's load event, tab 2 to the last
};

// Runs xdotool on the program's display and waits for it to end.
std::expected<void, std::string> run_xdotool(const bench::Launch& run, std::vector<std::string> arguments) {
  // The session adds its own variables to the inherited ones, so that xdotool reaches this run's
  // display and not the one the benchmark was started from.
  bench::Environment environment = bench::inherited_environment();
  run.session->add_to(environment);
  arguments.insert(arguments.begin(), "/usr/bin/xdotool");
  auto tool = bench::ChildProcess::spawn(
      {.argv = std::move(arguments), .environment = std::move(environment), .output = run.scratch.path() / "xdotool.log"});
  if (!tool) return std::unexpected(tool.error());
  // The 5 ms polling below checks for the exit first, so a tool that ended just as time ran out
  // still counts as finished.
  const auto deadline = Clock::now() + kXdotoolTimeout;
  while (!(*tool)->has_exited()) {
    if (Clock::now() > deadline) return std::unexpected("xdotool did not finish");
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

// The keyboard's focus goes to a window of the program (without a window
// manager nobody else moves it), untimed: both programs open a new window on
// Ctrl+T in any of their windows.
std::expected<void, std::string> focus_program(const bench::Launch& run) {
  // The first --sync waits until a visible window of this process exists, the second until the
  // focus has really moved. Without the second, the key press that follows could come too early.
  // windowfocus names no window and so takes the first one found.
  return run_xdotool(run, {"search", "--sync", "--onlyvisible", "--pid", std::to_string(run.program->pid()),
                           "windowfocus", "--sync"});
}

// PSS divides each shared page among the processes that map it, so adding it up over the tree does
// not count shared libraries several times, as a sum of RSS would. 512000 KiB become 500 MiB.
TabsMemory tabs_memory(pid_t root) {
  TabsMemory measured;
  measured.memory = bench::tree_memory(bench::process_tree(root));
  measured.pss_mib = static_cast<double>(measured.memory.pss_kib) / 1024.0;
  for (const auto& [name, count] : measured.memory.count_by_name) measured.processes += count;
  return measured;
}

bool is_measured(int tabs) { return std::ranges::find(kMeasuredTabs, tabs) != kMeasuredTabs.end(); }

// Launches the program, reads its memory with one tab, then opens tabs 2 to 8 one after another.
// An error at any step gives up the whole run, so a returned Measurement has every key of
// kMeasuredTabs.
std::expected<Measurement, std::string> measure(Subject subject, const Stage& stage) {
  auto run = bench::launch(subject, stage);
  if (!run) return std::unexpected(run.error());
  const auto gone = [&run] { return run->program->has_exited(); };
  Measurement measurement;
  // Counted from the load itself, not from now, so time spent since then does not lengthen the
  // wait.
  std::this_thread::sleep_until(run->loaded + kSettleAfterLoad);
  measurement.by_tabs[1] = tabs_memory(run->program->pid());

  for (int tabs = 2; tabs <= kMostTabs; ++tabs) {
    // After a measured tab this comes on top of the settling second: tab 5 is opened at least 1.5
    // s after tab 4 has loaded, tab 4 about 0.5 s after tab 3.
    std::this_thread::sleep_for(kPauseBetweenTabs);
    if (auto focused = focus_program(*run); !focused) return run->failed("focusing a window: " + focused.error());
    // Armed before the key is sent, since the page may load before xdotool has exited and the wait
    // below begins.
    stage.beacon.arm();
    const auto pressed = Clock::now();
    if (auto typed = run_xdotool(*run, {"key", "ctrl+t"}); !typed) return run->failed("Ctrl+T: " + typed.error());
    // The time limit runs from the key press, so xdotool's own running time uses up part of it.
    const auto loaded = stage.beacon.wait_for_load(pressed + bench::kLoadTimeout, gone);
    if (!loaded) {
      return run->failed("tab " + std::to_string(tabs) +
                         (gone() ? std::string(": the program exited") : std::string(": its page did not load in time")));
    }
    measurement.open_ms.push_back(milliseconds_between(pressed, *loaded));
    if (is_measured(tabs)) {
      std::this_thread::sleep_until(*loaded + kSettleAfterLoad);
      measurement.by_tabs[tabs] = tabs_memory(run->program->pid());
    }
  }
  // A program that died after its last page had loaded would leave a reading that is too small;
  // this turns it into a failed run.
  if (gone()) return run->failed("the program exited while it was measured");
  return measurement;
}

// What each tab after the first adds, from the first tab to the last.
double memory_per_tab(const Measurement& run) {
  return (run.by_tabs.at(kMostTabs).pss_mib - run.by_tabs.at(1).pss_mib) / (kMostTabs - 1);
}

using Pair = bench::RoundPair<Measurement>;

double memory_ratio(const Pair& pair) { return memory_per_tab(pair.shell) / memory_per_tab(pair.baseline); }
// Each side is the median of its seven openings, so a single slow tab hardly moves the ratio.
// Above 1 the shell is slower.
double open_ratio(const Pair& pair) {
  return spread_of(pair.shell.open_ms).median / spread_of(pair.baseline.open_ms).median;
}

// The figures passed as arguments follow the constants; those written into the text, such as "one
// second after", have to be changed by hand.
void print_method(int rounds) {
  std::printf(
      "# tab benchmark: the shell against a baseline (one GTK window with one WebKitGTK webview per Ctrl+T,\n"
      "# same page), %d rounds, each a pair of runs, the order swapped every round.\n"
      "# Each program runs under an Xvfb display and a session bus of its own, with empty data, cache and\n"
      "# configuration folders but one shared Mesa shader cache, warmed by an untimed start of each first.\n"
      "# Once its first page has loaded, xdotool types Ctrl+T into one of its windows, as a keyboard does\n"
      "# (the focus is set first, untimed), until %d windows show the page, %lld ms apart.\n"
      "# tab open: from just before xdotool is started to the moment the stand-in service receives the\n"
      "#   request a script on %s sends from the new page's load event (both programs load that same\n"
      "#   page, so xdotool's start and the beacon's delay count the same for both); median per run.\n"
      "# memory: sum of PSS (smaps_rollup) over the program and all its descendants, one second after the\n"
      "#   load of the 1st, 4th and last page. Per tab: (PSS with %d tabs - PSS with 1 tab) / %d.\n"
      "# ratios: shell over baseline within each round, then the median and range of those over the rounds.\n",
      rounds, kMostTabs, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(kPauseBetweenTabs).count()),
      std::string(bench::kContentPath).c_str(), kMostTabs, kMostTabs - 1);
}

void print_measurement(int round, Subject subject, const Measurement& run) {
  std::printf("round %d %-8s", round, std::string(name_of(subject)).c_str());
  for (int tabs : kMeasuredTabs) {
    const auto& at = run.by_tabs.at(tabs);
    std::printf("  %d tab%s %6.1f MiB PSS in %2d processes", tabs, tabs == 1 ? " " : "s", at.pss_mib, at.processes);
  }
  const Spread open = spread_of(run.open_ms);
  std::printf("  per tab %5.1f MiB  tab open %6.1f ms (%.1f-%.1f)\n", memory_per_tab(run), open.median, open.low,
              open.high);
  // Shows each run's line while the next one is still going, even when the output is a pipe or a
  // file.
  std::fflush(stdout);
}

void print_processes(Subject subject, const Measurement& run) {
  const auto& last = run.by_tabs.at(kMostTabs);
  std::printf("%s's processes with %d tabs (last round):", std::string(name_of(subject)).c_str(), kMostTabs);
  for (const auto& [name, kib] : last.memory.pss_kib_by_name) {
    std::printf("  %s x%d %.1f MiB", name.c_str(), last.memory.count_by_name.at(name), static_cast<double>(kib) / 1024.0);
  }
  std::printf("\n");
}

// Runs the rounds, then prints medians, process counts and ratios. On failure it returns 1 before
// the two closing ratio lines, so a script finds no result to read.
int run_rounds(const Stage& stage, int rounds) {
  auto measured = bench::measure_rounds<Measurement>(
      rounds, [&stage](Subject subject) { return measure(subject, stage); }, print_measurement,
      [](int round, const Pair& pair) {
        std::printf("round %d ratios: memory per tab %.2f, tab open %.2f\n", round, memory_ratio(pair), open_ratio(pair));
      });
  if (!measured) {
    std::fprintf(stderr, "tabs-bench: %s\n", measured.error().c_str());
    return 1;
  }
  const std::vector<Pair>& pairs = *measured;

  std::vector<double> memory_ratios;
  std::vector<double> open_ratios;
  for (const auto& pair : pairs) {
    // The ratio is taken within each round before the median, so load that lasts through a round
    // weighs on both sides. Rounds of 1.4, 1.5 and 2.0 give 1.50 with the range 1.40-2.00, which
    // need not equal the quotient of the medians printed below.
    memory_ratios.push_back(memory_ratio(pair));
    open_ratios.push_back(open_ratio(pair));
  }
  for (Subject subject : {Subject::shell, Subject::baseline}) {
    std::printf("median  %-8s", std::string(name_of(subject)).c_str());
    for (int tabs : kMeasuredTabs) {
      std::vector<double> pss;
      for (const auto& pair : pairs) pss.push_back((subject == Subject::shell ? pair.shell : pair.baseline).by_tabs.at(tabs).pss_mib);
      std::printf("  %d tab%s %6.1f MiB PSS", tabs, tabs == 1 ? " " : "s", spread_of(pss).median);
    }
    std::printf("\n");
  }
  print_processes(Subject::shell, pairs.back().shell);
  print_processes(Subject::baseline, pairs.back().baseline);
  for (int tabs : kMeasuredTabs) {
    // The highest count of any round, not the median, because the goal is an upper bound: 4, 7 and
    // 11 processes for 1, 4 and 8 tabs. It is only printed and does not affect the exit code.
    int most = 0;
    for (const auto& pair : pairs) most = std::max(most, pair.shell.by_tabs.at(tabs).processes);
    std::printf("shell processes with %d tab%s: at most %d (goal: at most %d)\n", tabs, tabs == 1 ? "" : "s", most,
                tabs + 3);
  }
  const Spread memory = spread_of(memory_ratios);
  const Spread open = spread_of(open_ratios);
  std::printf("range   tab memory ratio %.2f-%.2f, tab open ratio %.2f-%.2f over %d rounds\n", memory.low, memory.high,
              open.low, open.high, rounds);
  std::printf("tab memory ratio: %.2f\n", memory.median);
  std::printf("tab open ratio: %.2f\n", open.median);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::bench_main(argc, argv, {.name = "tabs-bench",
                                        .default_rounds = kDefaultRounds,
                                        .most_rounds = 100,
                                        .print_method = print_method,
                                        .run = run_rounds});
}
