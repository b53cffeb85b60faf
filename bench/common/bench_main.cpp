#include "bench_main.h"

#include <chrono>

#include "standin_agenda.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "child_process.h"

namespace bench {
namespace {

constexpr int kUsageError = 2;

std::optional<int> parse_rounds(std::span<char*> args, const BenchOptions& options) {
  if (args.empty()) return options.default_rounds;
  // Only the two-word form passes: "--rounds=5" is refused.
  if (args.size() != 2 || std::string_view(args[0]) != "--rounds") return std::nullopt;
  char* end = nullptr;
  const long rounds = std::strtol(args[1], &end, 10);
  // The end pointer refuses "5x", the first test an empty argument. A number too big for long
  // comes back as LONG_MAX, or LONG_MIN if negative, and fails the range test.
  if (*args[1] == '\0' || *end != '\0' || rounds < 1 || rounds > options.most_rounds) return std::nullopt;
  return static_cast<int>(rounds);
}

}  // namespace

int bench_main(int argc, char** argv, const BenchOptions& options) {
  const std::string name(options.name);
  const auto rounds = parse_rounds(std::span(argv, static_cast<std::size_t>(argc)).subspan(1), options);
  if (!rounds) {
    std::fprintf(stderr, "usage: %s [--rounds N]   (N from 1 to %d, default %d)\n", name.c_str(), options.most_rounds,
                 options.default_rounds);
    return kUsageError;
  }
  // Without this, writing to a connection the other side has closed would end the whole benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  if (!become_subreaper()) std::fprintf(stderr, "%s: helpers left behind may stay as zombies\n", name.c_str());

  auto service = standin::Service::start();
  if (!service) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), service.error().c_str());
    return 1;
  }
  (*service)->set_agenda(standin::agenda_with_event_in(std::chrono::seconds(240), "Bench Session", "Bench Artist"));
  LoadBeacon beacon(**service);
  auto shared = ScratchFolder::create();
  if (!shared) {
    std::fprintf(stderr, "%s: cannot create a scratch folder\n", name.c_str());
    return 1;
  }
  auto shell = stage_shell_with_bridge(shared->path() / "program");
  if (!shell) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), shell.error().c_str());
    return 1;
  }
  const Stage stage{**service, beacon, shared->path() / "mesa-shader-cache", *shell};

  options.print_method(*rounds);
  print_load_average();
  if (auto warm = warm_up(stage); !warm) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), warm.error().c_str());
    return 1;
  }
  return options.run(stage, *rounds);
}

std::array<Subject, 2> round_order(int round) {
  // Round 1 starts with the shell, round 2 with the baseline; of 5 rounds the shell leads 3.
  return round % 2 == 1 ? std::array{Subject::shell, Subject::baseline} : std::array{Subject::baseline, Subject::shell};
}

void print_load_average() {
  std::ifstream load_average("/proc/loadavg");
  std::string one_minute;
  if (load_average >> one_minute) {
    std::printf("# load average at the start: %s on %u cores\n", one_minute.c_str(), std::thread::hardware_concurrency());
  }
}

}  // namespace bench
