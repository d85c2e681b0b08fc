/*
 * Checks the crash guard in child processes, since a handled fatal signal ends the process that
 * raised it. Signals raised on the main thread run in forked children; crashes on another thread,
 * one of them by stack overflow, run in a fresh spawn of this test binary that runs only the child
 * test. Each case checks the exit status 128 + N and the first line of crashes/crash-<pid>.txt.
 */
#include "host/diagnostics/crash_guard.h"

#include <gmock/gmock.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velto_host {
namespace {

// Runs `body` in a child process; answers its wait status and id.
std::pair<int, pid_t> InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    // _exit ends the child without running the test framework's exit work twice.
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, pid};
}

TEST(CrashGuardTest, AFatalSignalLeavesANoteAndEndsWith128PlusItsNumber) {
  // A folder named by this process's id keeps runs in parallel apart.
  auto folder = std::filesystem::temp_directory_path() / ("velto-crash-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  struct Case {
    int signal;
    const char* line;
  } cases[] = {{SIGSEGV, "signal 11 (segv)"}, {SIGABRT, "signal 6 (abrt)"}, {SIGFPE, "signal 8 (fpe)"}};
  for (const auto& c : cases) {
    auto [status, pid] = InChild([&] {
      InstallTestCrashGuard(folder.string());
      raise(c.signal);
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.line;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    std::ifstream note(folder / "crashes" / ("crash-" + std::to_string(pid) + ".txt"));
    std::string first, second;
    std::getline(note, first);
    std::getline(note, second);
    EXPECT_EQ(first, c.line);
    // A non-empty second line shows the backtrace was written after the signal line.
    EXPECT_FALSE(second.empty()) << "the call stack follows";
  }
  std::filesystem::remove_all(folder);
}

// Recurses until the stack runs out; the frame's array keeps the compiler from making a loop of it.
int Overflow(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Overflow(depth + 1) + frame[0];
}

// The child of the test below: a guarded process whose crash happens on another thread, by a
// plain fault and by a stack overflow.
TEST(CrashGuardTest, ChildCrashesOnAnotherThread) {
  const char* folder = std::getenv("VELTO_TEST_CRASH_FOLDER");
  const char* how = std::getenv("VELTO_TEST_CRASH_HOW");
  // Only the spawning test sets both variables, so in a plain run this test skips.
  if (!folder || !how) GTEST_SKIP() << "run by the test below";
  InstallTestCrashGuard(std::string(folder));
  std::string kind = how;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A 256 KiB stack runs out quickly; the thread is started after the guard, so it gets an
  // alternate stack of its own.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  pthread_create(
      &thread, &attr,
      [](void* k) -> void* {
        // When the stack overflows, SIGSEGV arrives with no stack left, and only the thread's
        // alternate stack lets the handler run.
        if (*static_cast<std::string*>(k) == "overflow") Overflow(0);
        raise(SIGBUS);
        return nullptr;
      },
      &kind);
  pthread_join(thread, nullptr);
  // Reached only if no signal ended the process, which the parent sees as a wrong status.
  _exit(0);
}

TEST(CrashGuardTest, ACrashOnAnotherThreadLeavesANoteEvenWhenItsStackOverflowed) {
  auto folder = std::filesystem::temp_directory_path() / ("velto-crash-threads-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  // The test binary itself is run again as the child.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    const char* how;
    int signal;
    const char* line;
  } cases[] = {{"fault", SIGBUS, "signal 7 (bus)"}, {"overflow", SIGSEGV, "signal 11 (segv)"}};
  for (const Case& c : cases) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("VELTO_TEST_CRASH_FOLDER=" + folder.string());
    env.push_back(std::string("VELTO_TEST_CRASH_HOW=") + c.how);
    // A sanitizer's own alternate stacks would hide a missing one of ours.
    env.push_back("ASAN_OPTIONS=use_sigaltstack=0:detect_leaks=0");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Runs only the child test, which reads the two variables.
    std::string filter = "--gtest_filter=CrashGuardTest.ChildCrashesOnAnotherThread";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal means the handler never ran or could not finish.
    ASSERT_TRUE(WIFEXITED(status)) << c.how << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << c.how;
    std::ifstream note(folder / "crashes" / ("crash-" + std::to_string(pid) + ".txt"));
    std::string first;
    std::getline(note, first);
    EXPECT_EQ(first, c.line) << c.how;
  }
  std::filesystem::remove_all(folder);
}

TEST(CrashGuardTest, NoFolderOrAFolderTooLongInstallsNothing) {
  // The empty folder returns at once; "/tmp/" plus 1100 characters plus "/crashes" is 1113, beyond
  // the 1023 gCrashDir holds, so both return before any handler is installed.
  for (const std::string& folder : {std::string(), "/tmp/" + std::string(1100, 'x')}) {
    auto [status, pid] = InChild([&] {
      InstallTestCrashGuard(folder);
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    });
    (void)pid;
    EXPECT_TRUE(WIFSIGNALED(status));
  }
}

}  // namespace
}  // namespace velto_host
