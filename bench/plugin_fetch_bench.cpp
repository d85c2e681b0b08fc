// A plug-in fetch from a loopback HTTPS server through hostFetch's whole path (policy, lookup,
// vetted address, TLS, the codec's request and the strict parser) beside libcurl fetching the same
// file bare. The body is 700 KiB, the most a plug-in's answer may hold.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/encoding.h"
#include "bench/bench_pairs.h"
#include "platform/webkit/http_server_testing.h"
#include "plugins/fetch/plugin_host_fetch.h"
#include "plugins/store/plugins_host.h"

namespace {

using webkit::testing::LoopbackServer;

// Sets up one TLS loopback server whose /file answer is exactly kBodyLimit bytes, and writes that
// server's certificate to a PEM file that both benchmarks trust. It also installs a plug-in host
// whose test value points hostFetch at that file as its CA.
struct Fixture {
  LoopbackServer server{LoopbackServer::Transport::tls};
  // Putting the process id in the name gives each benchmark process its own CA file in the
  // temporary folder.
  std::string ca = (std::filesystem::temp_directory_path() / ("velto-fetch-bench-" + std::to_string(::getpid()) + ".pem")).string();
  Fixture() {
    ::signal(SIGPIPE, SIG_IGN);
    // A body of exactly kBodyLimit bytes lets each loop's size check prove the whole answer
    // arrived.
    server.serve("/file", {200, {{"Content-Type", "application/octet-stream"}},
                           std::string(plugins::PluginHostFetch::kBodyLimit, 'v')});
    const std::string& der = server.certificateDER();
    // PEM is the base64 of the DER bytes between two markers, 64 characters per line. For example,
    // 1000 characters of base64 give 15 full lines and one line of 40.
    std::string b64 = velto::encoding::base64Encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    std::ofstream out(ca);
    out << "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) out << b64.substr(i, 64) << "\n";
    out << "-----END CERTIFICATE-----\n";
    // Closing flushes the file before any fetch or curl handle reads it.
    out.close();
    plugins::PluginsHost host;
    host.dataDirectory = [] { return std::optional<std::string>("/tmp/velto-bench"); };
    host.testInstance = [] { return true; };
    // Only the "pluginFetchCA" key is answered, with the PEM path. The lambda captures this, which
    // stays valid because the fixture is never deleted.
    host.testValue = [this](const std::string& key) -> std::optional<std::string> {
      return key == "pluginFetchCA" ? std::optional<std::string>(ca) : std::nullopt;
    };
    plugins::PluginsHost::install(std::move(host));
  }
  ~Fixture() { std::filesystem::remove(ca); }
};

Fixture& fixture() {
  // The fixture is built on first use and kept for the whole process, so both benchmarks share one
  // server and its certificate file.
  static Fixture* f = new Fixture();
  return *f;
}

void BM_PluginFetch(benchmark::State& state) {
  Fixture& f = fixture();
  velto::Value::Object request{{"url", f.server.url("/file")}, {"allowedHosts", velto::Value::Array{"127.0.0.1"}}};
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    size_t size = 0;
    // run answers through a callback. The mutex and condition variable hold each iteration until
    // the reply is in, so one iteration times one complete fetch.
    plugins::PluginHostFetch::run(request, [&](velto::Value::Object reply) {
      std::lock_guard<std::mutex> lock(m);
      // A reply without a string body counts as size 0, which then fails the check below.
      size = velto::Value(reply)["body"].isString() ? velto::Value(reply)["body"].asString().size() : 0;
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (size != plugins::PluginHostFetch::kBodyLimit) state.SkipWithError("the fetch failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * plugins::PluginHostFetch::kBodyLimit);
}
BENCHMARK(BM_PluginFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

// This is libcurl's write callback. It appends size*count bytes to the string given as WRITEDATA
// and returns that count, because returning less makes libcurl end the transfer with an error.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurlFetch(benchmark::State& state) {
  Fixture& f = fixture();
  std::string url = f.server.url("/file");
  for (auto _ : state) {
    std::string body;
    // A fresh handle each iteration means no connection is reused between fetches.
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, f.ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // NOSIGNAL stops libcurl from using signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK || body.size() != plugins::PluginHostFetch::kBodyLimit) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * plugins::PluginHostFetch::kBodyLimit);
}
BENCHMARK(BM_BareCurlFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// UseRealTime appends "/real_time" to the registered names, so the pair must use those names.
VELTO_BENCH_PAIR("plugin fetch, 700 KiB over loopback HTTPS", "BM_PluginFetch/real_time", "BM_BareCurlFetch/real_time");
