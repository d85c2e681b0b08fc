// The plug-in host over its line channel: the round trip of the smallest request and answer line
// (a plug-in that echoes each line) beside a bare socket-pair echo between two processes; and its
// start to the first answered line beside a program that only starts a JavaScriptCore context and
// echoes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/bench_pairs.h"
#include "bench/process_support.h"

namespace {

using velto_bench::Child;

// The folder is made once per process. Its main.js sends back every line it receives, and all the
// started programs run in it.
const std::string& pluginFolder() {
  static const std::string folder = [] {
    std::string path = velto_bench::scratchFolder();
    std::ofstream(path + "/main.js") << "__veltoBridge.onLine(l => __veltoBridge.send(l));\n";
    return path;
  }();
  return folder;
}

Child startHost() {
  return velto_bench::start({VELTO_PLUGIN_HOST_PATH, "--entry", "main.js"}, {}, pluginFolder(), true);
}

// One round trip writes "x\n" and waits for the line "x". A failed write, a closed channel, 30 s
// of silence or any other line skips the benchmark and returns false.
bool roundTrip(benchmark::State& state, Child& child) {
  bool ok = velto_bench::writeAll(child.channel, "x\n");
  std::string line = velto_bench::readLine(child, child.channel, ok);
  if (!ok || line != "x") {
    state.SkipWithError("no answer");
    return false;
  }
  return true;
}

void BM_PluginHostRoundTrip(benchmark::State& state) {
  Child host = startHost();
  // A first round trip before the timed loop waits out the host's start-up, so the loop times only
  // the echo.
  if (!roundTrip(state, host)) return velto_bench::stop(host);
  for (auto _ : state) {
    if (!roundTrip(state, host)) break;
  }
  velto_bench::stop(host);
}

void BM_BareEchoRoundTrip(benchmark::State& state) {
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pair[0]);
    char chunk[4096];
    for (;;) {
      // The child writes back each chunk it reads and exits on end of file, on a read error or on
      // a short write. _exit skips the destructors and atexit handlers copied from the parent.
      ssize_t n = ::read(pair[1], chunk, sizeof chunk);
      if (n <= 0 || ::write(pair[1], chunk, static_cast<size_t>(n)) != n) _exit(0);
    }
  }
  ::close(pair[1]);
  // A hand-filled Child lets roundTrip and stop work unchanged. Its out stays -1, so stop closes
  // only the channel.
  Child echo;
  echo.pid = pid;
  echo.channel = pair[0];
  for (auto _ : state) {
    if (!roundTrip(state, echo)) break;
  }
  velto_bench::stop(echo);
}

void startAndAnswer(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    Child child = velto_bench::start(argv, {}, pluginFolder(), true);
    bool answered = roundTrip(state, child);
    // Stopping is left out of the timing, so an iteration covers the span from spawn to the first
    // answered line.
    state.PauseTiming();
    velto_bench::stop(child);
    state.ResumeTiming();
    if (!answered) break;
  }
}

void BM_PluginHostStart(benchmark::State& state) { startAndAnswer(state, {VELTO_PLUGIN_HOST_PATH, "--entry", "main.js"}); }
void BM_BareJSStart(benchmark::State& state) { startAndAnswer(state, {VELTO_BARE_JS_START, "--echo"}); }

}  // namespace

// MinTime(2.0) and UseRealTime add "/min_time:2.000/real_time" to the names, and the pairs below
// depend on that.
BENCHMARK(BM_PluginHostRoundTrip)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareEchoRoundTrip)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PluginHostStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareJSStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

VELTO_BENCH_PAIR("plug-in host round trip of one line", "BM_PluginHostRoundTrip/min_time:2.000/real_time",
                 "BM_BareEchoRoundTrip/min_time:2.000/real_time");
VELTO_BENCH_PAIR("plug-in host start to first answered line", "BM_PluginHostStart/min_time:2.000/real_time",
                 "BM_BareJSStart/min_time:2.000/real_time");
