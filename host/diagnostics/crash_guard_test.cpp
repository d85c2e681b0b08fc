#include "host/diagnostics/crash_guard.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velto_host {
namespace {

// Runs `body` in a child process; answers its wait status and id.
std::pair<int, pid_t> InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, pid};
}

TEST(CrashGuardTest, AFatalSignalLeavesANoteAndEndsWith128PlusItsNumber) {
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
    EXPECT_FALSE(second.empty()) << "the call stack follows";
  }
  std::filesystem::remove_all(folder);
}

TEST(CrashGuardTest, NoFolderOrAFolderTooLongInstallsNothing) {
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
