#include "bench/bench_pairs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace velto_bench {
namespace {

struct Pair {
  std::string label, figure, limit;
};

std::vector<Pair>& pairs() {
  static std::vector<Pair> list;
  return list;
}

// Keeps each benchmark's best real time per iteration over its repetitions (the least disturbed by
// whatever else the machine runs) while the console shows the usual table.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, added] = seconds.emplace(run.benchmark_name(), perIteration);
      if (!added && perIteration < it->second) it->second = perIteration;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

std::string human(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
  }
  return text;
}

}  // namespace

bool pair(std::string label, std::string figure, std::string limit) {
  pairs().push_back({std::move(label), std::move(figure), std::move(limit)});
  return true;
}

}  // namespace velto_bench

int main(int argc, char** argv) {
  // Figure and limit alternate in several short rounds unless the command line says otherwise, so
  // a burst of load on the machine falls on both alike.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, interleave});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velto_bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  int missing = 0;
  for (const auto& pair : velto_bench::pairs()) {
    auto figure = collector.seconds.find(pair.figure);
    auto limit = collector.seconds.find(pair.limit);
    if (figure == collector.seconds.end() || limit == collector.seconds.end()) {
      std::printf("pair: %s: not measured (filtered out or failed)\n", pair.label.c_str());
      ++missing;
      continue;
    }
    std::printf("pair: %s: %s vs %s bare: ratio %.2f\n", pair.label.c_str(), velto_bench::human(figure->second).c_str(),
                velto_bench::human(limit->second).c_str(), limit->second / figure->second);
  }
  std::fflush(stdout);
  return 0;
}
