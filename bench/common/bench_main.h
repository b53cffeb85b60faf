// What every benchmark's main does around its rounds: the command line, the
// stand-in service with its load beacon, the shared shader cache, the warm-up.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch.h"

namespace bench {

struct BenchOptions {
  std::string_view name;  // for messages
  int default_rounds = 5;
  int most_rounds = 1000;
  std::function<void(int rounds)> print_method;
  // Measures `rounds` rounds on the stage; gives main's exit code.
  std::function<int(const Stage& stage, int rounds)> run;
};

// Reads "[--rounds N]", sets up the stage, prints the method, warms both
// programs up and hands over to options.run; gives main's exit code.
int bench_main(int argc, char** argv, const BenchOptions& options);

// The order of the two programs in a round: swapped every round, so that
// neither always runs on a machine the other has just warmed or loaded.
std::array<Subject, 2> round_order(int round);

template <class Measurement>
struct RoundPair {
  Measurement shell;
  Measurement baseline;
};

// Measures both programs once a round, in round_order; `on_run` sees each
// measurement as it comes, `on_round` each finished pair. The first failure
// ends it, with the round and program named.
template <class Measurement>
std::expected<std::vector<RoundPair<Measurement>>, std::string> measure_rounds(
    int rounds, const std::function<std::expected<Measurement, std::string>(Subject)>& measure,
    const std::function<void(int round, Subject, const Measurement&)>& on_run,
    const std::function<void(int round, const RoundPair<Measurement>&)>& on_round = {}) {
  std::vector<RoundPair<Measurement>> pairs;
  for (int round = 1; round <= rounds; ++round) {
    RoundPair<Measurement> pair;
    for (Subject subject : round_order(round)) {
      auto run = measure(subject);
      if (!run) return std::unexpected("round " + std::to_string(round) + ", " + std::string(name_of(subject)) + ": " + run.error());
      on_run(round, subject, *run);
      (subject == Subject::shell ? pair.shell : pair.baseline) = std::move(*run);
    }
    if (on_round) on_round(round, pair);
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The load average at the start, as a comment line: other work on the machine
// widens the spread of times most.
void print_load_average();

}  // namespace bench
