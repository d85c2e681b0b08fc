// Requests per second through the control socket server: a client on "VeltoControl.sock" sends
// 16 request lines at a time and reads their answers, which a sink standing in for the UI gives at
// once (the server's framing, output queue, connection checks and relay both ways), beside a bare
// Unix-socket echo of the same lines by a thread that answers each line it reads.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/value.h"
#include "bench/bench_pairs.h"
#include "shell/control/control_host.h"
#include "shell/control/control_socket.h"
#include "shell/services/services_host.h"

namespace {

constexpr int kBatch = 16;
const std::string kRequest = "{\"id\":1,\"cmd\":\"tabs.list\",\"args\":{\"window\":\"w1\"}}\n";

bool sendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads until `lines` newlines arrived.
bool readLines(int fd, int lines) {
  char buffer[65536];
  while (lines > 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] == '\n') --lines;
  }
  return true;
}

int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

void BM_ControlSocketRequests(benchmark::State& state) {
  char pattern[] = "/tmp/velto-control-bench-XXXXXX";
  std::string folder = ::mkdtemp(pattern);
  services::ServicesHost services;
  services.dataDirectory = [folder] { return std::optional<std::string>(folder); };
  services::ServicesHost::install(services);
  control::ControlHost host;
  host.testInstance = [] { return true; };  // programs of the same user are let in without asking
  host.testFlag = [](const std::string&) { return false; };
  control::ControlHost::install(host);

  auto server = control::ControlSocket::make();
  std::weak_ptr<control::ControlSocket> weak = server;
  int owner = 0;
  server->attach(&owner, [weak](const std::string& event, velto::Value::Object payload) {
    if (event != "onRequest") return;
    if (auto s = weak.lock()) s->reply(payload.find("connection")->asInt(), "{\"id\":1,\"ok\":true}", 0);
  });
  std::promise<void> started;
  server->start([&](velto::Value::Object) { started.set_value(); });
  started.get_future().get();
  int fd = connectTo(folder + "/VeltoControl.sock");
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += kRequest;
  for (auto _ : state) {
    if (!sendAll(fd, batch) || !readLines(fd, kBatch)) {
      state.SkipWithError("the server stopped answering");
      break;
    }
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  ::close(fd);
  std::promise<void> stopped;
  server->stop([&] { stopped.set_value(); });
  stopped.get_future().get();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ControlSocketRequests)->UseRealTime();

void BM_BareUnixSocketEcho(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([fd = fds[1]] {
    // Answers each line it reads with a line of the same reply's size.
    const std::string reply = "{\"id\":1,\"ok\":true}\n";
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::string out;
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\n') out += reply;
      if (!sendAll(fd, out)) break;
    }
  });
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += kRequest;
  for (auto _ : state) {
    sendAll(fds[0], batch);
    readLines(fds[0], kBatch);
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  ::shutdown(fds[0], SHUT_RDWR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_BareUnixSocketEcho)->UseRealTime();

VELTO_BENCH_PAIR("control socket requests (16 at a time)", "BM_ControlSocketRequests/real_time",
                 "BM_BareUnixSocketEcho/real_time");

}  // namespace
