// Programs on the control socket of the real program, whose UI bundle starts the server through
// VeltoAutomation and answers: a Python client is asked about, let in for good and remembered; a
// second run of it is let in without asking; a client of another executable is asked again and
// refused; a data folder others can write to keeps the socket off. Under load (16 connections at
// once, a 17th, then 200 in waves) every admitted request is answered in order, and hostile input
// is refused or closed while the server keeps answering.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/command_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPythonClient = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
f = s.makefile('rwb')
for request in sys.argv[2:]:
    f.write(request.encode() + b'\n')
    f.flush()
    line = f.readline()
    print(line.decode().rstrip('\n') if line else 'closed')
)";

// The bundle answers every request with its id and command, asks through the doorbell's events,
// and prints what it saw when a request asks it to finish.
constexpr const char* kAnsweringBundle = R"(
  const A = NativeModules.VeltoAutomation;
  const E = new NativeEventEmitter(A);
  const out = [];
  const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
  const answers = (globalThis.__answers || 'always,deny').split(',');
  let asks = 0;
  E.addListener('onPeerAsk', async (q) => {
    const answer = answers[asks++] || 'deny';
    out.push('ask ' + q.name + ' remember=' + q.remember + ' ' + q.signedBy);
    out.push('answer ' + answer + ' ' + await A.answerPeer(q.ask, answer));
  });
  E.addListener('onPeerAskEnded', (e) => out.push('ended ' + e.outcome));
  E.addListener('onRequest', (r) => {
    let req;
    try { req = JSON.parse(r.line); } catch (e) {
      A.reply(r.connection, JSON.stringify({id: null, error: 'not JSON', length: r.line.length}), 0);
      return;
    }
    if (req === null || typeof req !== 'object' || Array.isArray(req)) {
      A.reply(r.connection, JSON.stringify({id: null, error: 'not an object'}), 0);
      return;
    }
    if (!globalThis.__quiet) out.push('request ' + req.cmd);
    A.reply(r.connection, JSON.stringify({id: req.id, echo: req.cmd, text: req.text}), 0);
    if (req.cmd === 'finish') setTimeout(() => finish(0), 200);
  });
  (async () => {
    const s = await A.start();
    out.push('start ' + s.state + (s.reason ? ' ' + s.reason : ''));
    if (s.state !== 'on') finish(0);
  })();
  setTimeout(() => { out.push('timeout'); finish(3); }, 120000);
)";

std::string run(const std::string& command) { return velto::testing::runCommand(command).output; }

bool waitFor(const fs::path& path, std::future<velto_tests::Outcome>& program) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    if (program.wait_for(20ms) == std::future_status::ready) return false;
  }
  return false;
}

int connectTo(const fs::path& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The lines of one connection, read with a buffer kept between calls.
struct LineReader {
  int fd;
  std::string buffer;
  bool closed = false;

  // Reads until `count` lines are in hand, the peer closed, or the time ran out.
  std::vector<std::string> read(size_t count, std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      size_t newline;
      while (lines.size() < count && (newline = buffer.find('\n')) != std::string::npos) {
        lines.push_back(buffer.substr(0, newline));
        buffer.erase(0, newline + 1);
      }
      if (lines.size() >= count || closed) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[65536];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        closed = true;
        continue;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return lines;
  }
};

std::vector<std::string> readLines(int fd, size_t count, std::chrono::milliseconds limit, bool* closed = nullptr) {
  LineReader reader{fd, {}};
  auto lines = reader.read(count, limit);
  if (closed) *closed = reader.closed;
  return lines;
}

bool closedSoon(int fd, std::chrono::milliseconds limit) {
  bool closed = false;
  readLines(fd, 1000000, limit, &closed);
  return closed;
}

long residentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

pid_t serverPid(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : -1;
}

class ControlSocketE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-control-e2e");
    ASSERT_FALSE(scratch_.empty());
    fs::permissions(scratch_, fs::perms::owner_all);
    fs::permissions(scratch_ / "data", fs::perms::owner_all);
    std::ofstream(scratch_ / "client.py") << kPythonClient;
  }
  void TearDown() override { fs::remove_all(scratch_); }

  std::future<velto_tests::Outcome> start(const std::string& prelude, std::map<std::string, std::string> extra = {}) {
    std::ofstream(scratch_ / "bundle.js") << prelude << kAnsweringBundle;
    auto env = velto_tests::BackgroundInstanceEnv(scratch_, extra);
    return std::async(std::launch::async, [this, env] {
      return velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch_, std::chrono::seconds(150));
    });
  }

  std::string python(const std::vector<std::string>& requests) {
    std::string command = "/usr/bin/python3 " + (scratch_ / "client.py").string() + " " + socket().string();
    for (const auto& r : requests) command += " '" + r + "'";
    return run(command);
  }

  fs::path socket() const { return scratch_ / "data" / "VeltoControl.sock"; }

  fs::path scratch_;
};

TEST_F(ControlSocketE2E, AProgramIsAskedRememberedAndAnsweredAndAnotherExecutableIsAskedAgain) {
  auto program = start("", {{"VELTO_TEST", "controlDoorbell=1"}});
  ASSERT_TRUE(waitFor(socket(), program));
  EXPECT_EQ(fs::status(socket()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(python({R"({"id":1,"cmd":"hello"})"}), "{\"id\":1,\"echo\":\"hello\"}\n");
  // The same executable again: remembered, let in without a question.
  EXPECT_EQ(python({R"({"id":2,"cmd":"again"})"}), "{\"id\":2,\"echo\":\"again\"}\n");
  // Another executable is asked about, and the bundle refuses it.
  std::string other = run(std::string(VELTO_CONTROL_CLIENT) + " " + socket().string() + " '{\"id\":3,\"cmd\":\"x\"}'");
  EXPECT_EQ(other,
            "{\"id\":null,\"error\":{\"code\":\"refused\",\"message\":\"You chose Don't Allow when Velto asked whether "
            "this program may control it.\"}}\n");
  EXPECT_EQ(python({R"({"id":4,"cmd":"finish"})"}), "{\"id\":4,\"echo\":\"finish\"}\n");

  velto_tests::Outcome outcome = program.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::string clientName = fs::path(VELTO_CONTROL_CLIENT).filename().string();
  EXPECT_EQ(outcome.out,
            "start on\n"
            "ask python3.11 remember=true Not signed by an identified developer\n"
            "ended always\n"
            "answer always true\n"
            "request hello\n"
            "request again\n"
            "ask " + clientName + " remember=true Not signed by an identified developer\n"
            "ended deny\n"
            "answer deny true\n"
            "request finish\n")
      << outcome.err;
  // The approval is kept for that exact executable, in a file only the user may read.
  std::string approvals = velto_tests::readFile(scratch_ / "data" / "VeltoControlApprovals.json");
  EXPECT_THAT(approvals, ::testing::HasSubstr("\"key\":\"code:"));
  EXPECT_THAT(approvals, ::testing::HasSubstr(":/usr/bin/python3.11\""));
  EXPECT_THAT(approvals, ::testing::Not(::testing::HasSubstr(clientName)));
  EXPECT_EQ(fs::status(scratch_ / "data" / "VeltoControlApprovals.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ControlSocketE2E, ADataFolderOthersCanWriteToKeepsTheSocketOff) {
  fs::permissions(scratch_ / "data", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                         fs::perms::others_exec);
  auto program = start("");
  velto_tests::Outcome outcome = program.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "start off Others can write to the data folder " + (scratch_ / "data").string() + ".\n")
      << outcome.err;
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_THAT(velto_tests::readFile(scratch_ / "system.log"),
              ::testing::HasSubstr("[control] the velto command's socket didn't start: Others can write to"));
}

// Every admitted request is answered, in order per connection; a 17th connection is closed at
// once; 200 connections in waves are served; the program's memory stays bounded.
TEST_F(ControlSocketE2E, ALoadOfRequestsIsAnsweredInOrderWithinBoundedMemory) {
  auto program = start("globalThis.__quiet = true;\n");
  ASSERT_TRUE(waitFor(socket(), program));

  constexpr int kConnections = 16, kPerConnection = 625;  // 10,000 requests
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    int fd = connectTo(socket());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // Each is admitted once its first request is answered.
    ASSERT_TRUE(sendAll(fd, "{\"id\":0,\"cmd\":\"hi\"}\n"));
    ASSERT_EQ(readLines(fd, 1, 10s).size(), 1u) << i;
  }
  pid_t pid = serverPid(fds[0]);
  long before = residentKB(pid);
  int extra = connectTo(socket());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closedSoon(extra, 5s));
  ::close(extra);

  std::vector<std::thread> clients;
  std::vector<std::atomic<int>> answered(kConnections);
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      std::thread writer([&] {
        // At most 32 lines may await a reply: the writer stays 16 ahead of the answers.
        for (int i = 1; i <= kPerConnection && answered[c] <= kPerConnection; ++i) {
          while (i - answered[c] > 16) std::this_thread::sleep_for(100us);
          sendAll(fds[c], "{\"id\":" + std::to_string(i) + ",\"cmd\":\"load\"}\n");
        }
      });
      LineReader reader{fds[c], {}};
      while (answered[c] < kPerConnection) {
        auto lines = reader.read(1, 20s);
        if (lines.empty()) break;
        if (lines[0] != "{\"id\":" + std::to_string(answered[c] + 1) + ",\"echo\":\"load\"}") break;
        ++answered[c];
      }
      if (answered[c] < kPerConnection) answered[c] = kPerConnection + 1;  // lets the writer end
      writer.join();
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kConnections; ++c) EXPECT_EQ(answered[c], kPerConnection) << c;
  for (int fd : fds) ::close(fd);

  // 200 connections in waves of 16: each sends ten requests, finishes sending, and reads its
  // answers and the close. A connection made before the server saw the last wave go is one too
  // many and closed at once; the client tries again, as a client of a full server does.
  std::string requests;
  for (int r = 1; r <= 10; ++r) requests += "{\"id\":" + std::to_string(r) + ",\"cmd\":\"wave\"}\n";
  auto open = [&] {
    int fd = connectTo(socket());
    if (fd >= 0 && sendAll(fd, requests)) ::shutdown(fd, SHUT_WR);
    return fd;
  };
  int served = 0, retried = 0;
  for (int wave = 0; served < 200; ++wave) {
    std::vector<int> waveFds;
    for (int i = 0; i < 16 && served + static_cast<int>(waveFds.size()) < 200; ++i) waveFds.push_back(open());
    for (int fd : waveFds) {
      ASSERT_GE(fd, 0);
      bool closed = false;
      auto lines = readLines(fd, 11, 20s, &closed);
      for (int attempt = 0; lines.empty() && closed && attempt < 100; ++attempt) {
        ::close(fd);
        ++retried;
        std::this_thread::sleep_for(10ms);
        fd = open();
        lines = readLines(fd, 11, 20s, &closed);
      }
      ASSERT_EQ(lines.size(), 10u) << "wave " << wave;
      for (int r = 0; r < 10; ++r) EXPECT_EQ(lines[r], "{\"id\":" + std::to_string(r + 1) + ",\"echo\":\"wave\"}");
      EXPECT_TRUE(closed || closedSoon(fd, 6s));
      ::close(fd);
      ++served;
    }
  }
  EXPECT_LT(retried, 200);
  EXPECT_EQ(served, 200);
  long after = residentKB(pid);
  EXPECT_GT(before, 0);
  EXPECT_LT(after - before, 64 * 1024) << before << " kB before, " << after << " kB after";

  int last = connectTo(socket());
  ASSERT_GE(last, 0);
  ASSERT_TRUE(sendAll(last, "{\"id\":9,\"cmd\":\"finish\"}\n"));
  EXPECT_EQ(readLines(last, 1, 10s), std::vector<std::string>{"{\"id\":9,\"echo\":\"finish\"}"});
  ::close(last);
  velto_tests::Outcome outcome = program.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// Hostile peers: each is refused or closed, and a well-behaved client is answered afterwards.
TEST_F(ControlSocketE2E, HostileInputIsClosedWhileTheServerKeepsAnswering) {
  auto program = start("globalThis.__quiet = true;\n");
  ASSERT_TRUE(waitFor(socket(), program));
  auto stillAnswers = [&](const std::string& after) {
    int fd = -1;
    for (int attempt = 0; attempt < 200 && fd < 0; ++attempt) {
      fd = connectTo(socket());
      if (fd >= 0 && !sendAll(fd, "{\"id\":7,\"cmd\":\"ok\"}\n")) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(fd, 0) << after;
    auto lines = readLines(fd, 1, 10s);
    // A connection taken while the server was still full is closed; it tries again.
    if (lines.empty()) {
      ::close(fd);
      std::this_thread::sleep_for(50ms);
      fd = connectTo(socket());
      sendAll(fd, "{\"id\":7,\"cmd\":\"ok\"}\n");
      lines = readLines(fd, 1, 10s);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"{\"id\":7,\"echo\":\"ok\"}"}) << after;
    ::close(fd);
  };

  {  // A line of 1 MiB + 1 bytes closes the connection without an answer.
    int fd = connectTo(socket());
    sendAll(fd, std::string(1048577, 'a') + "\n");
    EXPECT_EQ(readLines(fd, 1, 10s).size(), 0u);
    ::close(fd);
  }
  stillAnswers("an over-long line");
  {  // Invalid UTF-8 arrives as U+FFFD.
    int fd = connectTo(socket());
    sendAll(fd, "{\"id\":1,\"cmd\":\"bytes\",\"text\":\"a\xff\xfe" "b\"}\n");
    EXPECT_EQ(readLines(fd, 1, 10s), std::vector<std::string>{"{\"id\":1,\"echo\":\"bytes\",\"text\":\"a\xef\xbf\xbd\xef\xbf\xbd" "b\"}"});
    ::close(fd);
  }
  {  // JSON nested 100,000 deep reaches the UI as a line like any other and is answered.
    int fd = connectTo(socket());
    sendAll(fd, std::string(100000, '[') + std::string(100000, ']') + "\n");
    EXPECT_EQ(readLines(fd, 1, 10s).size(), 1u);
    ::close(fd);
  }
  stillAnswers("deep JSON");
  {  // Half a line, then gone.
    int fd = connectTo(socket());
    sendAll(fd, "{\"id\":1,\"cmd\":");
    ::close(fd);
  }
  stillAnswers("half a line");
  {  // 1,000 connections at once: at most 16 are let in, the rest closed.
    std::vector<int> many;
    for (int i = 0; i < 1000; ++i) {
      int fd = connectTo(socket());
      if (fd >= 0) many.push_back(fd);
    }
    for (int fd : many) ::close(fd);
  }
  stillAnswers("a thousand connections");
  {  // A peer that never reads its answers is retired once its output passes the budget.
    int fd = connectTo(socket());
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string big = "{\"id\":1,\"cmd\":\"big\",\"text\":\"" + std::string(200000, 'x') + "\"}\n";
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      if (p.revents & (POLLERR | POLLHUP)) ended = true;
      else if (!sendAll(fd, big)) ended = true;
    }
    ::close(fd);
  }
  stillAnswers("a peer that never reads");

  int fd = connectTo(socket());
  sendAll(fd, "{\"id\":9,\"cmd\":\"finish\"}\n");
  readLines(fd, 1, 10s);
  ::close(fd);
  velto_tests::Outcome outcome = program.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

}  // namespace
