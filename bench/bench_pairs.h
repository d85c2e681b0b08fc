// Pairs of benchmarks: a figure of ours and the limit it stands beside, both measured in the same
// run. The shared main() runs the program's benchmarks and then prints one line per pair:
//   pair: <label>: <figure> vs <limit> bare: ratio <limit time / figure time>
// so 1.00 is as fast as the bare work and 0.50 takes twice as long.
#pragma once

#include <string>

namespace velto_bench {

// `figure` and `limit` are benchmark names as reported (with their arguments, "BM_Seal/1024").
bool pair(std::string label, std::string figure, std::string limit);

}  // namespace velto_bench

#define VELTO_BENCH_CONCAT2(a, b) a##b
#define VELTO_BENCH_CONCAT(a, b) VELTO_BENCH_CONCAT2(a, b)
#define VELTO_BENCH_PAIR(label, figure, limit) \
  static const bool VELTO_BENCH_CONCAT(velto_bench_pair_, __LINE__) = ::velto_bench::pair(label, figure, limit)
