#include "host/neighbours/background_guards.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "host/launch_config.h"
#include "platform/appkit/application.h"

namespace velto_host {
namespace {

char gCrashFolder[1024];

void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

const char* signalName(int signo) {
  switch (signo) {
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGFPE: return "SIGFPE";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
  }
}

// Runs on its own stack, reset to the default after the first delivery; only plain calls.
void crashHandler(int signo) {
  char path[1100];
  std::snprintf(path, sizeof path, "%s/crash-%d.txt", gCrashFolder, static_cast<int>(getpid()));
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[64];
    const char* name = signo < 32 ? signalName(signo) : nullptr;
    int n = name ? std::snprintf(line, sizeof line, "signal %d (%s)\n", signo, name)
                 : std::snprintf(line, sizeof line, "signal %d\n", signo);
    if (n > 0) writeAll(fd, line, static_cast<size_t>(n));
    void* frames[128];
    int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  _exit(128 + signo);
}

}  // namespace

bool Background() { return VeltoLaunchConfig::shared().background(); }

void InstallTestCrashGuard(const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return;
  std::string crashes = velto::files::joinPath(*folder, "crashes");
  velto::files::makeFolders(crashes);
  if (crashes.size() > 1023) return;
  std::memcpy(gCrashFolder, crashes.c_str(), crashes.size() + 1);
  // backtrace() loads its unwinder on first use; do that now, not inside the handler.
  void* warm[1];
  backtrace(warm, 1);

  static std::vector<char> altStack(64 * 1024);
  stack_t stack{};
  stack.ss_sp = altStack.data();
  stack.ss_size = altStack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = crashHandler;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE, SIGSYS}) sigaction(signo, &action, nullptr);
}

void InstallActivationGuardsEarly() {
  // A headless application never activates or raises windows over the user's, so there is
  // nothing to guard yet; the guards proper come with the diagnostics.
}

void InstallActivationGuardsLate() {
  if (Background()) appkit::NSApplication::shared().setActivationPolicy(appkit::NSApplicationActivationPolicy::prohibited);
}

}  // namespace velto_host
