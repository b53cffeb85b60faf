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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "display_session.h"
#include "load_beacon.h"
#include "process_tree.h"
#include "standin_agenda.h"
#include "standin_service.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr int kDefaultRounds = 5;
constexpr int kUsageError = 2;
constexpr auto kLoadTimeout = 60s;
constexpr auto kSettleAfterLoad = 1s;
constexpr auto kIdleWindow = 10s;

enum class Subject { shell, baseline };

std::string_view name_of(Subject subject) { return subject == Subject::shell ? "shell" : "baseline"; }

struct Measurement {
  double startup_ms = 0;
  double page_request_ms = 0;
  double startup_cpu_ms = 0;  // CPU the tree used until the load: what start-up costs a busy machine
  double pss_mib = 0;
  double distinct_mib = 0;  // 0 where page frames cannot be read
  double idle_cpu_percent = 0;
  bench::TreeMemory memory;
};

// A fresh folder for one program's data, caches and logs; removed unless a
// run failed, so its logs can be read.
class ScratchFolder {
 public:
  static std::optional<ScratchFolder> create() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brannowick-startup-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return ScratchFolder(pattern);
  }
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool keep_ = false;
};

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What every run of either program shares.
struct Stage {
  standin::Service& service;
  bench::LoadBeacon& beacon;
  std::filesystem::path shader_cache;
};

// Both programs get empty data, cache and configuration folders, so neither
// starts from what an earlier round left behind, except for the one shader
// cache they share: a machine that has run WebKit once has it warm, and a cold
// one would have every web process compile the same shaders again.
bench::Environment environment_for(Subject subject, const bench::DisplaySession& session,
                                   const std::filesystem::path& scratch, const Stage& stage) {
  bench::Environment environment = bench::inherited_environment();
  session.add_to(environment);
  environment["GDK_BACKEND"] = "x11";
  for (const char* folder : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const auto path = scratch / folder;
    std::filesystem::create_directories(path);
    environment[folder] = path.string();
  }
  environment["MESA_SHADER_CACHE_DIR"] = stage.shader_cache.string();
  if (subject == Subject::shell) {
    const auto user_data = scratch / "user-data";
    std::filesystem::create_directories(user_data);
    environment["BRANNOWICK_DESKTOP_URL"] = stage.service.base_url();
    environment["BRANNOWICK_DESKTOP_USER_DATA"] = user_data.string();
    // Signed in, so the agenda loop fetches, fills the tray and posts its reminder.
    environment["BRANNOWICK_DESKTOP_SESSION"] = "bench-session";
  }
  return environment;
}

std::vector<std::string> command_for(Subject subject, const standin::Service& service) {
  if (subject == Subject::shell) return {BRANNOWICK_SHELL_PATH};
  return {STARTUP_BASELINE_PATH, service.url(bench::kContentPath)};
}

double idle_cpu_percent(pid_t root) {
  const auto window_start = Clock::now();
  const bench::TreeCpu before = bench::tree_cpu(bench::process_tree(root));
  std::this_thread::sleep_for(kIdleWindow);
  const bench::TreeCpu after = bench::tree_cpu(bench::process_tree(root));
  const double seconds = std::chrono::duration<double>(Clock::now() - window_start).count();
  const double used = after.ticks >= before.ticks ? static_cast<double>(after.ticks - before.ticks) : 0.0;
  return 100.0 * used / static_cast<double>(bench::ticks_per_second()) / seconds;
}

// A program started and showing its page. Members end in reverse order: the
// program, then its display and bus, then its folder.
struct Launch {
  ScratchFolder scratch;
  std::unique_ptr<bench::DisplaySession> session;
  std::unique_ptr<bench::ChildProcess> program;
  Clock::time_point started;
  Clock::time_point loaded;
  std::optional<Clock::time_point> page_requested;
  bench::TreeCpu cpu_at_load;
};

std::expected<Launch, std::string> launch(Subject subject, const Stage& stage) {
  auto scratch = ScratchFolder::create();
  if (!scratch) return std::unexpected("cannot create a scratch folder");
  Launch run{.scratch = std::move(*scratch)};
  auto failed = [&run](std::string why) {
    run.scratch.keep();
    return std::unexpected(std::move(why) + " (logs in " + run.scratch.path().string() + ")");
  };

  auto session = bench::DisplaySession::start(run.scratch.path());
  if (!session) return failed(session.error());
  run.session = std::move(*session);
  bench::Environment environment = environment_for(subject, *run.session, run.scratch.path(), stage);

  stage.beacon.arm();
  run.started = Clock::now();
  auto program = bench::ChildProcess::spawn({.argv = command_for(subject, stage.service),
                                             .environment = std::move(environment),
                                             .output = run.scratch.path() / "program.log"});
  if (!program) return failed(program.error());
  run.program = std::move(*program);

  const auto loaded = stage.beacon.wait_for_load(run.started + kLoadTimeout, [&run] { return run.program->has_exited(); });
  if (!loaded) {
    return failed(run.program->has_exited() ? std::string("the program exited before its page loaded")
                                            : std::string("the page did not load in time"));
  }
  run.loaded = *loaded;
  run.cpu_at_load = bench::tree_cpu(bench::process_tree(run.program->pid()));
  run.page_requested = stage.beacon.page_requested();
  return run;
}

std::expected<Measurement, std::string> measure(Subject subject, const Stage& stage) {
  auto run = launch(subject, stage);
  if (!run) return std::unexpected(run.error());
  Measurement measurement;
  measurement.startup_ms = milliseconds_between(run->started, run->loaded);
  if (run->page_requested) measurement.page_request_ms = milliseconds_between(run->started, *run->page_requested);
  measurement.startup_cpu_ms =
      1000.0 * static_cast<double>(run->cpu_at_load.ticks) / static_cast<double>(bench::ticks_per_second());

  std::this_thread::sleep_until(run->loaded + kSettleAfterLoad);
  measurement.memory = bench::tree_memory(bench::process_tree(run->program->pid()));
  measurement.pss_mib = static_cast<double>(measurement.memory.pss_kib) / 1024.0;
  if (auto kib = measurement.memory.distinct_resident_kib) measurement.distinct_mib = static_cast<double>(*kib) / 1024.0;
  measurement.idle_cpu_percent = idle_cpu_percent(run->program->pid());
  if (run->program->has_exited()) {
    run->scratch.keep();
    return std::unexpected("the program exited while it was measured (logs in " + run->scratch.path().string() + ")");
  }
  return measurement;
}

// One untimed start of each program fills the shared shader cache.
std::expected<void, std::string> warm_up(const Stage& stage) {
  for (Subject subject : {Subject::baseline, Subject::shell}) {
    if (auto run = launch(subject, stage); !run) {
      return std::unexpected("warming up the " + std::string(name_of(subject)) + ": " + run.error());
    }
  }
  return {};
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  const double median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {median, values.front(), values.back()};
}

struct Summary {
  Spread startup_ms;
  Spread page_request_ms;
  Spread startup_cpu_ms;
  Spread pss_mib;
  Spread distinct_mib;
  Spread idle_cpu_percent;
};

Summary summary_of(const std::vector<Measurement>& runs) {
  auto of = [&runs](double Measurement::*field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*field);
    return spread_of(std::move(values));
  };
  return {of(&Measurement::startup_ms), of(&Measurement::page_request_ms), of(&Measurement::startup_cpu_ms),
          of(&Measurement::pss_mib),
          of(&Measurement::distinct_mib),           of(&Measurement::idle_cpu_percent)};
}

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
      "# idle CPU: utime+stime of every process of that tree, plus what it reaped (cutime+cstime), over the\n"
      "#   next %lld idle seconds, in percent of one core.\n",
      rounds, std::string(bench::kContentPath).c_str(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count()));
  // Other work on the machine widens the spread of start-up times most.
  std::ifstream load_average("/proc/loadavg");
  std::string one_minute;
  if (load_average >> one_minute) {
    std::printf("# load average at the start: %s on %u cores\n", one_minute.c_str(), std::thread::hardware_concurrency());
  }
}

void print_measurement(int round, Subject subject, const Measurement& run) {
  int processes = 0;
  for (const auto& [name, count] : run.memory.count_by_name) processes += count;
  std::printf("round %d %-8s start-up %7.1f ms (page requested at %6.1f ms, CPU %6.1f ms)  memory %6.1f MiB PSS, "
              "%6.1f MiB distinct, in %d processes  idle CPU %.2f %%\n",
              round, std::string(name_of(subject)).c_str(), run.startup_ms, run.page_request_ms, run.startup_cpu_ms,
              run.pss_mib,
              run.distinct_mib, processes, run.idle_cpu_percent);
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
    std::printf("  %s x%d %.1f MiB", name.c_str(), run.memory.count_by_name.at(name), static_cast<double>(kib) / 1024.0);
  }
  std::printf("\n");
}

std::optional<int> parse_rounds(std::span<char*> args) {
  if (args.empty()) return kDefaultRounds;
  if (args.size() != 2 || std::string_view(args[0]) != "--rounds") return std::nullopt;
  char* end = nullptr;
  const long rounds = std::strtol(args[1], &end, 10);
  if (*args[1] == '\0' || *end != '\0' || rounds < 1 || rounds > 1000) return std::nullopt;
  return static_cast<int>(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const auto rounds = parse_rounds(std::span(argv, static_cast<std::size_t>(argc)).subspan(1));
  if (!rounds) {
    std::fprintf(stderr, "usage: startup-bench [--rounds N]   (N from 1 to 1000, default %d)\n", kDefaultRounds);
    return kUsageError;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (!bench::become_subreaper()) std::fprintf(stderr, "startup-bench: helpers left behind may stay as zombies\n");

  auto service = standin::Service::start();
  if (!service) {
    std::fprintf(stderr, "startup-bench: %s\n", service.error().c_str());
    return 1;
  }
  (*service)->set_agenda(standin::agenda_with_event_in(std::chrono::seconds(240), "Bench Session", "Bench Artist"));
  bench::LoadBeacon beacon(**service);
  auto shared = ScratchFolder::create();
  if (!shared) {
    std::fprintf(stderr, "startup-bench: cannot create a scratch folder\n");
    return 1;
  }
  const Stage stage{**service, beacon, shared->path() / "mesa-shader-cache"};

  print_method(*rounds);
  if (auto warm = warm_up(stage); !warm) {
    std::fprintf(stderr, "startup-bench: %s\n", warm.error().c_str());
    return 1;
  }
  std::vector<Measurement> shell_runs;
  std::vector<Measurement> baseline_runs;
  for (int round = 1; round <= *rounds; ++round) {
    const bool shell_first = round % 2 == 1;
    for (Subject subject : shell_first ? std::array{Subject::shell, Subject::baseline}
                                       : std::array{Subject::baseline, Subject::shell}) {
      auto run = measure(subject, stage);
      if (!run) {
        std::fprintf(stderr, "startup-bench: round %d, %s: %s\n", round, std::string(name_of(subject)).c_str(),
                     run.error().c_str());
        return 1;
      }
      print_measurement(round, subject, *run);
      (subject == Subject::shell ? shell_runs : baseline_runs).push_back(std::move(*run));
    }
  }

  const Summary shell = summary_of(shell_runs);
  const Summary baseline = summary_of(baseline_runs);
  print_summary(Subject::shell, shell);
  print_summary(Subject::baseline, baseline);
  print_memory_by_process(Subject::shell, shell_runs.back());
  print_memory_by_process(Subject::baseline, baseline_runs.back());
  if (shell.distinct_mib.median > 0 && baseline.distinct_mib.median > 0) {
    std::printf("memory ratio by distinct pages: %.2f\n", shell.distinct_mib.median / baseline.distinct_mib.median);
  }
  std::printf("startup ratio: %.2f\n", shell.startup_ms.median / baseline.startup_ms.median);
  std::printf("memory ratio: %.2f\n", shell.pss_mib.median / baseline.pss_mib.median);
  std::printf("idle cpu percent: %.2f\n", shell.idle_cpu_percent.median);
  return 0;
}
