#include "host/diagnostics/crash_guard.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/files.h"

namespace velto_host {
namespace {

char gCrashDir[1024];
constexpr size_t kAltStackSize = 65536;
char altStack[kAltStackSize];
// Set once the handlers are in: from then on every thread started gets an alternate stack.
std::atomic<bool> gGuarded{false};

// The alternate signal stack of a thread started while the guard is in, so the handler also runs
// for a thread whose own stack overflowed. Made as the thread starts and unmapped as it ends; a
// thread that has one already (a sanitizer's) keeps it.
struct ThreadAltStack {
  void* memory = nullptr;
  void install() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize / 2)
      return;
    void* made = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (made == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = made;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(made, kAltStackSize);
      return;
    }
    memory = made;
  }
  ~ThreadAltStack() {
    if (!memory) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(memory, kAltStackSize);
  }
};
thread_local ThreadAltStack tAltStack;

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
};

void* StartWithAltStack(void* given) {
  ThreadStart start = *static_cast<ThreadStart*>(given);
  delete static_cast<ThreadStart*>(given);
  tAltStack.install();
  return start.routine(start.arg);
}

void WriteAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// The short system names, lower-case, by signal number.
const char* ShortName(int n) {
  switch (n) {
    case SIGHUP: return "hup";
    case SIGINT: return "int";
    case SIGQUIT: return "quit";
    case SIGILL: return "ill";
    case SIGTRAP: return "trap";
    case SIGABRT: return "abrt";
    case SIGBUS: return "bus";
    case SIGFPE: return "fpe";
    case SIGKILL: return "kill";
    case SIGUSR1: return "usr1";
    case SIGSEGV: return "segv";
    case SIGUSR2: return "usr2";
    case SIGPIPE: return "pipe";
    case SIGALRM: return "alrm";
    case SIGTERM: return "term";
    case SIGCHLD: return "chld";
    case SIGCONT: return "cont";
    case SIGSTOP: return "stop";
    case SIGTSTP: return "tstp";
    case SIGTTIN: return "ttin";
    case SIGTTOU: return "ttou";
    case SIGURG: return "urg";
    case SIGXCPU: return "xcpu";
    case SIGXFSZ: return "xfsz";
    case SIGVTALRM: return "vtalrm";
    case SIGPROF: return "prof";
    case SIGWINCH: return "winch";
    case SIGIO: return "io";
    case SIGSYS: return "sys";
    default: return "unknown";
  }
}

// Decimal digits of a non-negative number into `out`; answers the length.
size_t Decimal(int value, char* out) {
  char digits[12];
  size_t n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < sizeof digits);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

void OnFatalSignal(int n) {
  char path[1200];
  size_t dirLength = strnlen(gCrashDir, sizeof gCrashDir);
  char pid[12];
  size_t pidLength = Decimal(static_cast<int>(getpid()), pid);
  static const char kPrefix[] = "/crash-";
  static const char kSuffix[] = ".txt";
  if (dirLength + sizeof kPrefix + pidLength + sizeof kSuffix < sizeof path) {
    size_t at = 0;
    std::memcpy(path + at, gCrashDir, dirLength);
    at += dirLength;
    std::memcpy(path + at, kPrefix, sizeof kPrefix - 1);
    at += sizeof kPrefix - 1;
    std::memcpy(path + at, pid, pidLength);
    at += pidLength;
    std::memcpy(path + at, kSuffix, sizeof kSuffix);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char number[12];
      WriteAll(fd, "signal ", 7);
      WriteAll(fd, number, Decimal(n, number));
      if (n < 32) {
        const char* name = ShortName(n);
        WriteAll(fd, " (", 2);
        WriteAll(fd, name, strlen(name));
        WriteAll(fd, ")\n", 2);
      } else {
        WriteAll(fd, "\n", 1);
      }
      void* frames[128];
      int count = backtrace(frames, 128);
      backtrace_symbols_fd(frames, count, fd);
      close(fd);
    }
  }
  _exit(128 + n);
}

}  // namespace

void InstallTestCrashGuard(const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return;
  std::string crashes = velto::files::joinPath(*folder, "crashes");
  velto::files::makeFolders(crashes);
  // A path cut short would name some other folder; such a folder gets no crash notes.
  if (crashes.size() > sizeof gCrashDir - 1) return;
  std::memcpy(gCrashDir, crashes.data(), crashes.size());
  gCrashDir[crashes.size()] = '\0';
  // backtrace() loads its unwinder on first use; do that now, never inside the handler.
  void* warm[1];
  backtrace(warm, 1);

  stack_t stack{};
  stack.ss_sp = altStack;
  stack.ss_size = sizeof altStack;
  sigaltstack(&stack, nullptr);
  gGuarded = true;
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int n : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE, SIGSYS}) sigaction(n, &action, nullptr);
}

}  // namespace velto_host

// Every thread the process starts (ours, the engine's, the libraries') begins here, so each one
// started after the guard went in gets its alternate signal stack before it runs anything.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                              void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!real) return EAGAIN;
  if (!velto_host::gGuarded.load(std::memory_order_relaxed)) return real(thread, attr, routine, arg);
  auto* start = new (std::nothrow) velto_host::ThreadStart{routine, arg};
  if (!start) return real(thread, attr, routine, arg);
  int made = real(thread, attr, velto_host::StartWithAltStack, start);
  if (made != 0) delete start;
  return made;
}
