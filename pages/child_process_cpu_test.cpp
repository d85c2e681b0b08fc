#include "pages/child_process_cpu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using velto::Value;

class ChildProcessCpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-proc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A process folder as the kernel shows it: a name with spaces and a parenthesis, the parent,
  // user and system ticks and the start time in their fields.
  void process(int pid, int parent, const std::string& commandLine, uint64_t user, uint64_t system,
               uint64_t started) {
    fs::path folder = root_ / std::to_string(pid);
    fs::create_directories(folder);
    std::ofstream(folder / "stat") << pid << " (Velto Helper (Renderer)) S " << parent << " 1 1 0 -1 0 0 0 0 0 "
                                   << user << " " << system << " 0 0 20 0 1 0 " << started << " 0 0\n";
    std::string nul = commandLine;
    for (char& c : nul)
      if (c == ' ') c = '\0';
    std::ofstream(folder / "cmdline", std::ios::binary) << nul << '\0';
  }

  fs::path root_;
};

TEST_F(ChildProcessCpuTest, OnlyPageRenderersThatAreDirectChildrenAreReported) {
  process(100, 7, "helper --type=renderer --lang=en", 150, 50, 9000);
  process(101, 7, "helper --type=renderer --extension-process", 10, 10, 9001);
  process(102, 8, "helper --type=renderer", 10, 10, 9002);
  process(103, 7, "helper --type=gpu-process", 10, 10, 9003);
  process(104, 7, "helper--type=renderer", 10, 10, 9004);  // not a switch of its own
  fs::create_directories(root_ / "self");
  Value::Array list = pages::ChildProcessCpu::read(root_.string(), 7);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["pid"].asInt(), 100);
  EXPECT_EQ(list[0]["started"].asDouble(), 9000);
  EXPECT_DOUBLE_EQ(list[0]["cpuMs"].asDouble(), 200 * 1000.0 / double(sysconf(_SC_CLK_TCK)));

  EXPECT_TRUE(pages::ChildProcessCpu::read(root_.string(), 42).empty());
}

TEST_F(ChildProcessCpuTest, AReusedIdIsAskedAgainWhatItIs) {
  process(200, 7, "helper --type=renderer", 1, 1, 500);
  ASSERT_EQ(pages::ChildProcessCpu::read(root_.string(), 7).size(), 1u);
  // The id now names another process (a new start time) that is no renderer: the cached answer
  // of the old one mustn't stick to it.
  fs::remove_all(root_ / "200");
  process(200, 7, "helper --type=utility", 1, 1, 777);
  EXPECT_TRUE(pages::ChildProcessCpu::read(root_.string(), 7).empty());
}

TEST_F(ChildProcessCpuTest, NoMoreThanTheLimitOfChildrenAreExamined) {
  for (int pid = 1000; pid < 1000 + int(pages::ChildProcessCpu::childLimit) + 6; ++pid)
    process(pid, 7, "h --type=renderer", 0, 0, uint64_t(pid));
  EXPECT_EQ(pages::ChildProcessCpu::read(root_.string(), 7).size(), pages::ChildProcessCpu::childLimit);
}

TEST_F(ChildProcessCpuTest, ARealChildIsFoundUnderProc) {
  // The child's command line is its own once exec has run; until then it is this program's, and
  // the probe would rightly keep that answer for the process's start time. The pipe's write end
  // closes on exec, so the first look waits for it.
  int execed[2];
  ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);  // its own group, so the shell's sleep goes with it
    execl("/bin/sh", "sh", "-c", "sleep 30; true", "sh", "--type=renderer", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(execed[1]);
  char byte;
  while (read(execed[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(execed[0]);
  bool found = false;
  for (int tries = 0; tries < 2000 && !found; ++tries) {
    for (const Value& entry : pages::ChildProcessCpu::read("/proc", int(getpid())))
      if (entry["pid"].asInt() == child) found = true;
    if (!found) usleep(1000);
  }
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(found);
  // Gone: nothing is reported for it.
  for (const Value& entry : pages::ChildProcessCpu::read("/proc", int(getpid()))) EXPECT_NE(entry["pid"].asInt(), child);
}

}  // namespace
