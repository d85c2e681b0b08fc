// Runs the built VeltoPluginHost as the browser does: the channel's end on descriptor 3, the
// plug-in's folder as working directory, standard input from /dev/null, output to a log file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both readLine and wait use this limit, each counting from the moment it is called.
constexpr auto kPatience = 20s;

// One spawned host. pending keeps the bytes received after the last line feed, so a recv that
// brings a line and a half leaves the half for the next readLine.
struct HostRun {
  pid_t pid = -1;
  int browser = -1;  // our end of the channel, or -1 when the run has none
  fs::path log;
  std::string pending;

  // The next line the host wrote, without its line feed; nothing when none came in time.
  std::optional<std::string> readLine() {
    // The deadline is fixed once per call, so each later poll gets only what remains: after 19.5 s
    // of waiting, the next poll is given 500 ms.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      // A line already in pending is returned before any poll, so two lines that arrive in one
      // recv give two results without blocking.
      const size_t feed = pending.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{browser, POLLIN, 0};
      // Zero means the poll timed out, and a negative value means it failed; both end the call
      // with nothing.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = ::recv(browser, buffer, sizeof buffer, 0);
      // A recv of 0 means the host closed its end of the channel.
      if (n <= 0) return std::nullopt;
      pending.append(buffer, static_cast<size_t>(n));
    }
  }
  void sendLine(const std::string& line) {
    const std::string bytes = line + "\n";
    // MSG_NOSIGNAL makes a send to an ended host fail with an error instead of raising SIGPIPE in
    // the test process. The ASSERT only returns from sendLine, so the test goes on.
    ASSERT_EQ(::send(browser, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void closeChannel() {
    // The host reads our close as the channel's end. Setting -1 keeps TearDown from closing the
    // number a second time.
    if (browser >= 0) ::close(browser);
    browser = -1;
  }
  // The exit status, or -1 when the process didn't end in time (it is then killed).
  int wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so this loop checks the deadline every 5 ms
    // instead of blocking.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The pid is cleared once the child is reaped, so TearDown won't kill it.
    pid = -1;
    // A signal death maps above the exit codes: SIGKILL (9) gives 137, so it can't be mistaken for
    // the 0 or 1 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string logText() const {
    std::ifstream in(log, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-host-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. root_ holds the logs and outside.js, and folder_ is
    // the plug-in's folder and the working directory of every run.
    root_ = ::mkdtemp(pattern);
    folder_ = root_ / "plugin";
    fs::create_directory(folder_);
  }
  void TearDown() override {
    for (auto& run : runs_) {
      run.closeChannel();
      if (run.pid > 0) {
        ::kill(run.pid, SIGKILL);
        ::waitpid(run.pid, nullptr, 0);
      }
    }
    // This runs after every host is killed and reaped, so no process still writes into the tree.
    fs::remove_all(root_);
  }
  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  HostRun& spawn(std::vector<std::string> arguments, bool channel = true,
                 std::vector<std::string> environment = {"VELTO_PLUGIN_FD=3"}) {
    HostRun& run = runs_.emplace_back();
    // Logs are numbered by run count, so the first spawn writes plugin-1.log.
    run.log = root_ / ("plugin-" + std::to_string(runs_.size()) + ".log");
    int pair[2] = {-1, -1};
    if (channel) {
      // Because of SOCK_CLOEXEC, neither end leaks into the child except through the dup2 onto 3;
      // that new descriptor has close-on-exec cleared.
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      run.browser = pair[0];
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, run.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error shares the log with standard output, so "[velto]" failures and uncaught
    // reports appear in one file in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (channel) {
      posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    } else {
      // Without a channel, 3 is closed explicitly, so the host finds it shut even if the test
      // process had something open there.
      posix_spawn_file_actions_addclose(&actions, 3);
    }
    // The host resolves its --entry path against this directory.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());

    std::vector<std::string> args{VELTO_PLUGIN_HOST_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Every run gets these two, so a caller's list only has to say what VELTO_PLUGIN_FD is.
    environment.push_back("VELTO_PLUGIN_NAME=sample");
    environment.push_back("VELTO_PLUGIN_PROTOCOL=1");
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    EXPECT_EQ(posix_spawn(&run.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's end; otherwise the host's exit would never show here as end of
    // stream.
    if (channel) ::close(pair[1]);
    return run;
  }

  fs::path root_, folder_;
  std::vector<HostRun> runs_;
};

TEST_F(HostProgramTest, EchoesTimesAndFetchesOverTheChannel) {
  writeFile("main.js",
            "__veltoBridge.onLine(l => __veltoBridge.send(\"echo:\" + l));\n"
            "setTimeout(() => __veltoBridge.send(\"timer fired\"), 5);\n"
            "fetch(\"https://example.com/data?x=1\", {headers: {\"X-Key\": \"k\"}, timeoutMs: 5000})\n"
            "  .then(r => r.text().then(t => __veltoBridge.send(`fetched:${r.status}:${r.url}:${t}`)),\n"
            "        e => __veltoBridge.send(\"failed:\" + e.message));\n");
  // Letters in VELTO_PLUGIN_FD mean descriptor 3.
  HostRun& run = spawn({"--entry", "main.js"}, true, {"VELTO_PLUGIN_FD=abc"});
  // This line waits in the socket buffer until the host opens the channel after the prelude, and
  // by then the entry's handler exists.
  run.sendLine("written before the host reads");

  // The fetch request is the first line because it goes out while the entry script runs. The
  // header name arrives lowercased.
  EXPECT_EQ(run.readLine(),
            "{\"id\":\"velto-fetch-1\",\"method\":\"net.fetch\",\"params\":{\"url\":\"https://example.com/data?x=1\","
            "\"method\":\"GET\",\"headers\":{\"x-key\":\"k\"},\"timeoutMs\":5000}}");
  // The timer and the line that waited in the socket both come after the entry script; their
  // order between themselves is the order their events reach the main queue.
  std::vector<std::string> next{run.readLine().value_or(""), run.readLine().value_or("")};
  // Sorting makes the check independent of which event came first.
  std::sort(next.begin(), next.end());
  EXPECT_EQ(next, (std::vector<std::string>{"echo:written before the host reads", "timer fired"}));
  run.sendLine("hello \xff there");
  // The invalid byte 0xff reaches the plug-in as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(run.readLine(), "echo:hello \xef\xbf\xbd there");
  // A reply with the request's id settles that fetch, with the status and body shown here.
  run.sendLine("{\"id\":\"velto-fetch-1\",\"result\":{\"ok\":true,\"status\":201,\"body\":\"the body\"}}");
  EXPECT_EQ(run.readLine(), "fetched:201:https://example.com/data?x=1:the body");

  run.closeChannel();
  EXPECT_EQ(run.wait(), 0);
  // An empty log means a clean run reported nothing.
  EXPECT_EQ(run.logText(), "");
}

TEST_F(HostProgramTest, AnExceptionAfterStartIsReportedAndTheRunGoesOn) {
  writeFile("main.js",
            "__veltoBridge.onLine(l => { if (l === 'throw') throw new Error('listener broke');"
            " __veltoBridge.send('ok:' + l) });\n"
            "setTimeout(() => { throw new TypeError('timer broke') }, 1);\n"
            "setTimeout(() => __veltoBridge.send('ready'), 2);\n");
  HostRun& run = spawn({"--entry", "main.js"});
  // "ready" comes from the 2 ms timer, after the 1 ms timer has thrown, so the host outlived that
  // exception.
  EXPECT_EQ(run.readLine(), "ready");
  run.sendLine("throw");
  run.sendLine("after");
  // "throw" produced no reply, yet the next line is still handled.
  EXPECT_EQ(run.readLine(), "ok:after");
  run.closeChannel();
  EXPECT_EQ(run.wait(), 0);
  const std::string log = run.logText();
  EXPECT_NE(log.find("[error] Uncaught TypeError: timer broke\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[error] Uncaught Error: listener broke\n"), std::string::npos) << log;
}

TEST_F(HostProgramTest, StartUpFailuresGiveTheirTextAndStatus) {
  writeFile("main.js", "1;\n");
  writeFile("latin1.js", "let name = 'caf\xe9';\n");
  // One byte over 16 MiB.
  writeFile("big.js", std::string(16 * 1024 * 1024 + 1, ' '));
  fs::create_directory(folder_ / "dir");
  // The link stays inside the folder and points at a real file, yet it is still refused.
  fs::create_symlink(folder_ / "main.js", folder_ / "link.js");
  // This file sits in root_, one level above the plug-in's folder.
  std::ofstream(root_ / "outside.js") << "1;\n";

  struct Case {
    std::vector<std::string> arguments;
    bool channel;
    std::string log;
  };
  const Case cases[] = {
      {{}, true, "[velto] usage: VeltoPluginHost --entry <path inside the plugin's folder>\n"},
      {{"main.js", "--entry"}, true, "[velto] usage: VeltoPluginHost --entry <path inside the plugin's folder>\n"},
      {{"--entry", "main.js"}, false, "[velto] VELTO_PLUGIN_FD 3 isn't open\n"},
      {{"--entry", "../outside.js"}, true, "[velto] --entry ../outside.js isn't a plain path inside the plugin's folder\n"},
      {{"--entry", "link.js"}, true, "[velto] link.js wasn't found, or is a link\n"},
      {{"--entry", "dir"}, true, "[velto] dir isn't a file\n"},
      {{"--entry", "big.js"}, true, "[velto] big.js is over 16 MB\n"},
      {{"--entry", "latin1.js"}, true, "[velto] latin1.js isn't UTF-8 text\n"},
  };
  for (const auto& c : cases) {
    HostRun& run = spawn(c.arguments, c.channel);
    // Each case fails before any line is read, with status 1.
    EXPECT_EQ(run.wait(), 1) << c.log;
    EXPECT_EQ(run.logText(), c.log);
  }
}

TEST_F(HostProgramTest, AnEntryThatThrowsStopsThePlugin) {
  writeFile("throws.js", "function boom() { throw new Error('broken at load') }\nboom();\n");
  HostRun& run = spawn({"--entry", "throws.js"});
  EXPECT_EQ(run.wait(), 1);
  const std::string log = run.logText();
  // The report opens the log, because nothing is written before the entry throws.
  EXPECT_EQ(log.rfind("Uncaught Error: broken at load\n", 0), 0u) << log;
  // The stack names the file URL built from the working directory and the entry path.
  EXPECT_NE(log.find("boom@file://" + folder_.string() + "/throws.js:1:"), std::string::npos) << log;
  const std::string last = "\n[velto] throws.js threw while it loaded, so the plugin stopped\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

TEST_F(HostProgramTest, ALineOver32MiBClosesTheChannelAndEndsTheRun) {
  writeFile("main.js", "__veltoBridge.onLine(l => __veltoBridge.send('got ' + l.length));\n");
  HostRun& run = spawn({"--entry", "main.js"});
  // Exactly 32 MiB is still a line.
  const std::string limit(32 * 1024 * 1024, 'a');
  // 64 MiB won't fit in the socket buffer, so a separate thread sends while this thread reads. The
  // second line is 32 MiB plus one byte and has no feed.
  std::thread writer([&run, &limit] {
    const std::string bytes = limit + "\n" + limit + "a";
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(run.browser, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      // Once the host closes its end, send fails and the thread stops.
      if (n <= 0) return;  // the host closed its end
      done += static_cast<size_t>(n);
    }
  });
  // 33554432 is 32 × 1024 × 1024.
  EXPECT_EQ(run.readLine(), "got 33554432");
  // Waiting before the join lets the host's exit unblock the writer's send.
  const int status = run.wait();
  writer.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.logText(), "[velto] a line from Velto was over 32 MB, so the channel closed\n");
}

TEST_F(HostProgramTest, SIGTERMEndsTheRunWithStatusZero) {
  writeFile("main.js", "setTimeout(() => __veltoBridge.send('running'), 0);\n");
  HostRun& run = spawn({"--entry", "main.js"});
  // "running" shows the entry loaded and the main queue runs before the signal is sent.
  EXPECT_EQ(run.readLine(), "running");
  ::kill(run.pid, SIGTERM);
  // The signal source turns SIGTERM into exit(0), not the 143 a signal death would give.
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.logText(), "");
}

}  // namespace
