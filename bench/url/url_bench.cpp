// URL parse throughput: our parser against Node.js's built-in URL over the same fixed corpus, in
// the same run. The last line is "url parse ratio: X", ours over Node's (higher is better).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "corpus.h"
#include "url/url.h"

namespace {

constexpr std::size_t kCorpusSize = 4000;
constexpr double kMinSeconds = 0.5;
// Ours and Node's are measured in turns, and each keeps its best turn, so that other load on the
// machine weighs on both alike.
constexpr int kTurns = 5;

struct Rate {
  double per_second = 0;
  std::size_t parsed = 0;
};

Rate measure_ours(const std::vector<std::string>& corpus) {
  std::size_t sink = 0;
  const auto pass = [&] {
    std::size_t parsed = 0;
    for (const auto& input : corpus) {
      if (const auto u = url::parse(input)) {
        sink += u->path.size();
        ++parsed;
      }
    }
    return parsed;
  };
  for (int i = 0; i < 20; ++i) pass();
  const auto start = std::chrono::steady_clock::now();
  std::size_t rounds = 0;
  std::size_t parsed = 0;
  double elapsed = 0;
  do {
    parsed = pass();
    ++rounds;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < kMinSeconds);
  if (sink == 0) std::cerr << "";
  return {static_cast<double>(rounds * corpus.size()) / elapsed, parsed};
}

std::optional<Rate> measure_node(const std::filesystem::path& corpus_file) {
  const char* node = std::getenv("NODE");
  const std::string command = std::string(node ? node : "node") +
                              " '" BRANNOWICK_BENCH_DIR "/node_url_bench.js' '" +
                              corpus_file.string() + "' " + std::to_string(kMinSeconds);
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  Rate rate;
  if (std::fscanf(pipe.get(), "%lf %zu", &rate.per_second, &rate.parsed) != 2) return std::nullopt;
  return rate;
}

}  // namespace

int main() {
  const auto corpus = bench::url_corpus(kCorpusSize);
  const auto corpus_file = std::filesystem::temp_directory_path() / "brannowick-url-corpus.txt";
  {
    std::ofstream out(corpus_file, std::ios::binary);
    for (const auto& address : corpus) out << address << '\n';
  }
  Rate ours;
  std::optional<Rate> node;
  for (int turn = 0; turn < kTurns; ++turn) {
    const Rate ours_now = measure_ours(corpus);
    if (ours_now.per_second > ours.per_second) ours = ours_now;
    const auto node_now = measure_node(corpus_file);
    if (!node_now) break;
    if (!node || node_now->per_second > node->per_second) node = node_now;
  }
  std::filesystem::remove(corpus_file);
  std::printf("corpus: %zu addresses, best of %d turns\n", corpus.size(), kTurns);
  std::printf("ours: %.0f addresses/s (%zu parsed)\n", ours.per_second, ours.parsed);
  if (!node) {
    std::printf("node: could not run node\n");
    return 1;
  }
  std::printf("node: %.0f addresses/s (%zu parsed)\n", node->per_second, node->parsed);
  std::printf("url parse ratio: %.2f\n", ours.per_second / node->per_second);
  return 0;
}
