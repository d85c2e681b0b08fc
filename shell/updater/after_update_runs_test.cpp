// The after-update runs with real processes under the real launcher (bwrap): exit codes, ends at
// the deadline, a group's leftovers, the quit stop and its counts, and what a confined program
// can see and reach.
#include "shell/updater/after_update_runs.h"
#include "shell/updater/after_update_runs_testing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

// Whether a live (not zombie) process is in the group. An orphaned member that died may wait a
// moment for whoever reaps orphans here, so that is allowed a second.
bool groupLives(pid_t group) {
  for (int round = 0; round < 100; ++round) {
    bool live = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "stat");
      std::string line;
      if (!std::getline(in, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0, pgrp = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
          state != 'Z' && state != 'X')
        live = true;
    }
    if (!live) return false;
    ::usleep(10000);
  }
  return true;
}

using Kind = AfterUpdateRuns::Spawned::Kind;

// The shared instance, brought back to no quit after each test; programs run confined to the
// system and a writable scratch folder.
class AfterUpdateRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox::launcherPath().empty()) GTEST_SKIP() << "bwrap isn't installed";
    char pattern[] = "/tmp/velto-after-update-XXXXXX";
    scratch = ::mkdtemp(pattern);
    confinement = sandbox::systemConfinement(true, false);
    confinement.scratch = {"/tmp"};
    confinement.readWrite = {scratch};
  }
  void TearDown() override {
    runs.resume();
    std::error_code ec;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ec);
  }
  pid_t start(const std::string& script) {
    auto spawned = runs.spawn("/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}, "/", confinement);
    EXPECT_EQ(spawned.kind, Kind::started);
    return spawned.pid;
  }
  AfterUpdateRuns& runs = AfterUpdateRuns::shared();
  std::string scratch;
  sandbox::Confinement confinement;
};

TEST_F(AfterUpdateRunsTest, WaitAnswersTheExitCodeOrMinusOneForWhatHadToBeEnded) {
  struct Case {
    const char* name;
    const char* script;
    double deadline;
    int answer;
  };
  const Case cases[] = {
      {"exits with 3", "exit 3", 10, 3},
      {"killed by a signal", "kill -KILL $$", 10, -1},
      {"still running at its deadline", "sleep 30", 0.3, -1},
      {"ignores SIGTERM past its deadline", "trap '' TERM; sleep 30", 0.3, -1},
      {"outlives its deadline, then exits cleanly on SIGTERM", "trap 'exit 0' TERM; while :; do sleep 0.05; done", 0.3, -1},
  };
  for (const auto& c : cases) {
    pid_t group = start(c.script);
    auto began = AfterUpdateRuns::uptime();
    EXPECT_EQ(runs.wait(group, c.deadline, 0.5), c.answer) << c.name;
    EXPECT_LT(AfterUpdateRuns::uptime() - began, c.deadline + 3) << c.name;
    EXPECT_FALSE(groupLives(group)) << c.name << ": its group is gone";
  }
  EXPECT_EQ(runs.running(), 0u);
}

TEST_F(AfterUpdateRunsTest, AChildLeftInTheGroupIsEndedBeforeTheLeaderIsReaped) {
  pid_t group = start("sleep 30 & exit 0");
  EXPECT_EQ(runs.wait(group, 10, 0.5), 0);
  EXPECT_FALSE(groupLives(group));
}

TEST_F(AfterUpdateRunsTest, AProgramEndedAtItsDeadlineGetsItsGraceOnSIGTERM) {
  // The launcher leads the group; were it sent SIGTERM too it would die at once and take the
  // program with it before the program's handler finished.
  std::string ended = scratch + "/ended";
  pid_t group = start("trap 'sleep 0.3; echo ended > " + ended + "; exit 0' TERM; while :; do sleep 0.05; done");
  ::usleep(300000);
  EXPECT_EQ(runs.wait(group, 0.2, 3), -1);
  std::ifstream in(ended);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "ended");
  EXPECT_FALSE(groupLives(group));
}

TEST_F(AfterUpdateRunsTest, AConfinedProgramSeesOnlyItsFoldersAndHasNoNetwork) {
  char pattern[] = "/tmp/velto-after-update-outside-XXXXXX";
  std::string outside = ::mkdtemp(pattern);
  std::ofstream(outside + "/secret") << "secret";
  std::ofstream(scratch + "/mine") << "mine";
  struct Case {
    const char* name;
    std::string script;
    int answer;
  };
  const Case cases[] = {
      {"reads and writes its own folder", "cat " + scratch + "/mine && echo x > " + scratch + "/new", 0},
      {"can't read a folder it wasn't given", "cat " + outside + "/secret", 1},
      {"has a private /tmp", "ls " + outside, 2},
      {"can't see the home", "ls /root " + std::string(::getenv("HOME") ? ::getenv("HOME") : "/root"), 2},
      {"can't open a network socket",
       "python3 -c 'import socket,sys\ntry: socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
       "except OSError: sys.exit(4)'",
       4},
  };
  for (const auto& c : cases) {
    if (c.script.rfind("python3", 0) == 0 && ::access("/usr/bin/python3", X_OK) != 0) continue;
    EXPECT_EQ(runs.wait(start(c.script + " 2>/dev/null"), 10, 0.5), c.answer) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(scratch + "/new"));
  std::error_code ec;
  std::filesystem::remove_all(outside, ec);
  // A program that isn't there doesn't start.
  EXPECT_EQ(runs.spawn(scratch + "/missing", {}, {}, "/", confinement).kind, Kind::failed);
}

TEST_F(AfterUpdateRunsTest, AQuitStopsEveryGroupAndCountsHowTheyEnded) {
  pid_t polite = start("trap 'exit 0' TERM; while :; do sleep 0.05; done");
  pid_t stubborn = start("trap '' TERM; while :; do sleep 0.05; done");
  ::usleep(200000);  // both have set their traps
  auto waitPolite = std::async(std::launch::async, [&] { return runs.wait(polite, 60, 1); });
  std::promise<AfterUpdateQuitStops> counted;
  runs.stopForQuit(2.5, 1, 0.5, [&](AfterUpdateQuitStops stops) { counted.set_value(stops); });
  auto future = counted.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), (AfterUpdateQuitStops{1, 1}));
  EXPECT_EQ(waitPolite.get(), -2);
  EXPECT_FALSE(groupLives(stubborn));
  // Nothing new starts while the quit is decided, and nothing is left behind.
  EXPECT_EQ(runs.spawn("/bin/true", {}, {}, "/", confinement).kind, Kind::quitting);
  EXPECT_EQ(runs.stopAll(0, 0, 0), AfterUpdateQuitStops{});
}

TEST_F(AfterUpdateRunsTest, AProgramWaitsAtTheGateUntilItsGroupIsRegistered) {
  // A quit that begins between the launch and the registration: the launcher, still holding the
  // program at its gate, is killed with its group, and the program never ran.
  std::string ran = scratch + "/ran";
  updater::testing::setAfterLaunch([this] {
    ::usleep(300000);  // time enough for an ungated program to have run
    runs.beginQuit();
  });
  auto spawned = runs.spawn("/bin/sh", {"-c", "echo ran > " + ran}, {}, "/", confinement);
  updater::testing::setAfterLaunch(nullptr);
  EXPECT_EQ(spawned.kind, Kind::quitting);
  ::usleep(200000);
  EXPECT_FALSE(std::filesystem::exists(ran));
  EXPECT_EQ(runs.running(), 0u);
  runs.resume();
  // Registered first, it runs.
  EXPECT_EQ(runs.wait(start("echo ran > " + ran), 10, 0.5), 0);
  EXPECT_TRUE(std::filesystem::exists(ran));
}

TEST_F(AfterUpdateRunsTest, WorkPutOffDuringAQuitRunsOnceInOrderWhenItIsCancelled) {
  std::vector<int> ran;
  EXPECT_FALSE(runs.deferUntilResume([&] { ran.push_back(0); }));
  runs.beginQuit();
  EXPECT_TRUE(runs.deferUntilResume([&] { ran.push_back(1); }));
  EXPECT_TRUE(runs.deferUntilResume([&] { ran.push_back(2); }));
  uint64_t epoch = 0;
  runs.resume();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  runs.resume();
  EXPECT_EQ(ran.size(), 2u);
  // A stop pass of a quit that was cancelled does nothing.
  pid_t group = start("sleep 30");
  EXPECT_EQ(runs.stopAll(epoch + 1000, 0.1, 0.1), AfterUpdateQuitStops{});
  EXPECT_TRUE(groupLives(group));
  EXPECT_EQ(runs.wait(group, 0.1, 0.2), -1);
}

}  // namespace
