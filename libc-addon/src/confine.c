/* confineProcess: the fixed confinement profile, built from Landlock (file
 * rules) and a seccomp filter (network, programs, forks, message queues,
 * file metadata and signals). It answers 1 only when every rule is in force
 * on every thread of the process, and -1 otherwise. */
#include "addon.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000
#endif

/* System calls newer than the installed kernel headers; their numbers are the
 * same on every architecture. */
#ifndef __NR_fchmodat2
#define __NR_fchmodat2 452
#endif
#ifndef __NR_setxattrat
#define __NR_setxattrat 463
#endif
#ifndef __NR_removexattrat
#define __NR_removexattrat 466
#endif

#if defined(__x86_64__)
#define CONFINE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define CONFINE_ARCH AUDIT_ARCH_AARCH64
#endif

#if defined(CONFINE_ARCH) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

/* ---- The seccomp filter ------------------------------------------------ */

#define FILTER_CAP 512
#define DENY (SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))
#define NO_SUCH_CALL (SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA))
#define ARG_LOW(i) (offsetof(struct seccomp_data, args) + 8 * (i))
#define ARG_HIGH(i) (ARG_LOW(i) + 4)

struct filter {
  struct sock_filter code[FILTER_CAP];
  unsigned length;
  bool overflow;
};

static void emit(struct filter *f, uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) {
  if (f->length == FILTER_CAP) {
    f->overflow = true;
    return;
  }
  f->code[f->length++] = (struct sock_filter)BPF_JUMP(code, k, jt, jf);
}

static void ret(struct filter *f, uint32_t action) { emit(f, BPF_RET | BPF_K, action, 0, 0); }

/* Each block below starts and ends with the syscall number in the
 * accumulator, or returns. */
static void answer(struct filter *f, int nr, uint32_t action) {
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 1);
  ret(f, action);
}

/* Allowed only when the first argument names this process (or, for the
 * thread calls, its main thread). */
static void only_self(struct filter *f, int nr, pid_t self) {
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 4);
  emit(f, BPF_LD | BPF_W | BPF_ABS, ARG_LOW(0), 0, 0);
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)self, 0, 1);
  ret(f, SECCOMP_RET_ALLOW);
  ret(f, DENY);
}

/* Allowed only when the bit of the flag argument is set (allow_when_set) or
 * clear (otherwise). */
static void flag_rule(struct filter *f, int nr, int arg, uint32_t bit, bool allow_when_set) {
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 4);
  emit(f, BPF_LD | BPF_W | BPF_ABS, ARG_LOW(arg), 0, 0);
  emit(f, BPF_JMP | BPF_JSET | BPF_K, bit, 0, 1);
  ret(f, allow_when_set ? SECCOMP_RET_ALLOW : DENY);
  ret(f, allow_when_set ? DENY : SECCOMP_RET_ALLOW);
}

/* Allowed only when the argument (a pointer) is NULL. */
static void null_arg(struct filter *f, int nr, int arg) {
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 6);
  emit(f, BPF_LD | BPF_W | BPF_ABS, ARG_LOW(arg), 0, 0);
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3);
  emit(f, BPF_LD | BPF_W | BPF_ABS, ARG_HIGH(arg), 0, 0);
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1);
  ret(f, SECCOMP_RET_ALLOW);
  ret(f, DENY);
}

static const int denied_calls[] = {
    /* no network use, no new sockets */
    __NR_socket, __NR_socketpair, __NR_connect, __NR_bind, __NR_listen, __NR_accept,
    __NR_accept4,
    /* io_uring can open sockets and connect without passing this filter */
    __NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register,
    /* no starting of programs */
    __NR_execve, __NR_execveat,
#ifdef __NR_fork
    __NR_fork,
#endif
#ifdef __NR_vfork
    __NR_vfork,
#endif
    /* no POSIX message queues (shared memory and semaphores live in /dev/shm,
     * which the file rules keep shut) */
    __NR_mq_open,
    /* no signals other than to itself */
    __NR_pidfd_send_signal,
    /* no writing of file metadata, which the file rules don't cover */
#ifdef __NR_chmod
    __NR_chmod,
#endif
    __NR_fchmod, __NR_fchmodat, __NR_fchmodat2,
#ifdef __NR_chown
    __NR_chown,
#endif
#ifdef __NR_lchown
    __NR_lchown,
#endif
    __NR_fchown, __NR_fchownat, __NR_setxattr, __NR_lsetxattr, __NR_fsetxattr, __NR_setxattrat,
    __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr, __NR_removexattrat,
#ifdef __NR_utime
    __NR_utime,
#endif
#ifdef __NR_utimes
    __NR_utimes,
#endif
#ifdef __NR_futimesat
    __NR_futimesat,
#endif
    __NR_utimensat,
};

static bool build_filter(struct filter *f, int landlock_abi) {
  pid_t self = getpid();
  f->length = 0;
  f->overflow = false;
  /* Calls of another architecture's table would bypass every rule. */
  emit(f, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch), 0, 0);
  emit(f, BPF_JMP | BPF_JEQ | BPF_K, CONFINE_ARCH, 1, 0);
  ret(f, DENY);
  emit(f, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr), 0, 0);
#if defined(__x86_64__)
  emit(f, BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1); /* the x32 table */
  ret(f, DENY);
#endif
  for (size_t i = 0; i < sizeof denied_calls / sizeof denied_calls[0]; i++)
    answer(f, denied_calls[i], DENY);
  /* Threads may still be made, processes not. clone3 hides its flags from the
   * filter; the C library falls back to clone when it is missing. */
  flag_rule(f, __NR_clone, 0, CLONE_THREAD, true);
  answer(f, __NR_clone3, NO_SUCH_CALL);
  /* A datagram to an address is network use; a connected socket's send isn't
   * a new one. */
  null_arg(f, __NR_sendto, 4);
  only_self(f, __NR_kill, self);
  only_self(f, __NR_tkill, self);
  only_self(f, __NR_tgkill, self);
  only_self(f, __NR_rt_sigqueueinfo, self);
  only_self(f, __NR_rt_tgsigqueueinfo, self);
  if (landlock_abi < 3) {
    /* Before Landlock governed truncation, it must be refused here. */
    answer(f, __NR_truncate, DENY);
#ifdef __NR_open
    flag_rule(f, __NR_open, 1, O_TRUNC, false);
#endif
#ifdef __NR_creat
    answer(f, __NR_creat, DENY);
#endif
    flag_rule(f, __NR_openat, 2, O_TRUNC, false);
    answer(f, __NR_openat2, NO_SUCH_CALL);
  }
  ret(f, SECCOMP_RET_ALLOW);
  return !f->overflow;
}

/* ---- The Landlock ruleset ---------------------------------------------- */

static uint64_t handled_rights(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

/* A path that doesn't exist here needs no rule. */
static bool allow_beneath(int ruleset, const char *path, uint64_t rights) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct landlock_path_beneath_attr rule = {.allowed_access = rights, .parent_fd = fd};
  long rc = syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  close(fd);
  return rc == 0;
}

static int make_ruleset(int abi) {
  struct landlock_ruleset_attr attr = {.handled_access_fs = handled_rights(abi)};
  int ruleset = (int)syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return -1;
  const uint64_t read_tree = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  const uint64_t read_file = LANDLOCK_ACCESS_FS_READ_FILE;
  if (allow_beneath(ruleset, "/usr", read_tree) && allow_beneath(ruleset, "/System", read_tree) &&
      allow_beneath(ruleset, "/dev/null", read_file) &&
      allow_beneath(ruleset, "/dev/urandom", read_file) &&
      allow_beneath(ruleset, "/dev/random", read_file))
    return ruleset;
  close(ruleset);
  return -1;
}

/* ---- Restricting every thread ------------------------------------------ */

/* Landlock restricts only the calling thread, so each thread of the process
 * restricts itself from a signal handler. The signal is the C library's
 * set-id broadcast signal: the C library never lets a thread block it, which
 * holds even for runtime threads that block every other signal. Our handler
 * stands in for the library's only while the broadcast runs, passes on any
 * signal that isn't ours, and a late one of ours reaching the library's
 * handler is ignored there (it isn't an SI_TKILL). */
#define BROADCAST_SIGNAL 33
#define BROADCAST_MAGIC 0x56454c54ull
#define TASK_SLOTS 4096
#define BROADCAST_WAIT_MS 5000

/* The kernel's own layout; the handler is kept as an address because it is
 * either kind of handler or one of the special values. */
struct kernel_sigaction {
  uintptr_t handler;
  unsigned long flags;
  void (*restorer)(void);
  uint64_t mask;
};

static struct kernel_sigaction library_action;
static int broadcast_ruleset = -1;
static struct {
  _Atomic int tid;
  _Atomic int state; /* 0 waiting, 1 restricted, negative: its error */
} tasks[TASK_SLOTS];

static void on_broadcast(int sig, siginfo_t *si, void *context) {
  uintptr_t value = (uintptr_t)si->si_value.sival_ptr;
  if (si->si_code == SI_QUEUE && si->si_pid == getpid() && (value >> 32) == BROADCAST_MAGIC) {
    unsigned slot = (unsigned)(value & 0xffffffffu);
    if (slot < TASK_SLOTS && atomic_load(&tasks[slot].tid) == (int)syscall(__NR_gettid)) {
      int saved = errno;
      int state = 1;
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          syscall(__NR_landlock_restrict_self, broadcast_ruleset, 0) != 0)
        state = errno > 0 ? -errno : -EIO;
      atomic_store(&tasks[slot].state, state);
      errno = saved;
    }
    return;
  }
  uintptr_t handler = library_action.handler;
  if (handler == (uintptr_t)SIG_DFL || handler == (uintptr_t)SIG_IGN) return;
  if (library_action.flags & SA_SIGINFO)
    ((void (*)(int, siginfo_t *, void *))handler)(sig, si, context);
  else
    ((void (*)(int))handler)(sig);
}

static int64_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static bool known_task(unsigned used, int tid) {
  for (unsigned i = 0; i < used; i++)
    if (atomic_load(&tasks[i].tid) == tid) return true;
  return false;
}

/* Sends the signal to every thread not yet asked; answers how many were new,
 * or -1. */
static int ask_new_tasks(unsigned *used, pid_t pid, int self) {
  DIR *dir = opendir("/proc/self/task");
  if (dir == NULL) return -1;
  int fresh = 0;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    int tid = atoi(entry->d_name);
    if (tid <= 0 || tid == self || known_task(*used, tid)) continue;
    if (*used == TASK_SLOTS) {
      fresh = -1;
      break;
    }
    unsigned slot = (*used)++;
    atomic_store(&tasks[slot].state, 0);
    atomic_store(&tasks[slot].tid, tid);
    siginfo_t si;
    memset(&si, 0, sizeof si);
    si.si_signo = BROADCAST_SIGNAL;
    si.si_code = SI_QUEUE;
    si.si_pid = pid;
    si.si_uid = getuid();
    si.si_value.sival_ptr = (void *)(uintptr_t)((BROADCAST_MAGIC << 32) | slot);
    if (syscall(__NR_rt_tgsigqueueinfo, pid, tid, BROADCAST_SIGNAL, &si) != 0) {
      if (errno != ESRCH) {
        fresh = -1;
        break;
      }
      atomic_store(&tasks[slot].state, 1); /* the thread has ended */
    }
    fresh++;
  }
  closedir(dir);
  return fresh;
}

static bool all_answered(unsigned used, bool *failed) {
  bool done = true;
  for (unsigned i = 0; i < used; i++) {
    int state = atomic_load(&tasks[i].state);
    if (state == 0) done = false;
    if (state < 0) *failed = true;
  }
  return done;
}

/* Restricts every other thread. A thread made by one not yet restricted shows
 * up in the next listing; one made by a restricted thread inherits the
 * restriction, so a listing with nothing new ends it. */
static bool restrict_other_threads(int ruleset) {
  struct kernel_sigaction ours;
  if (syscall(__NR_rt_sigaction, BROADCAST_SIGNAL, NULL, &library_action, 8) != 0) return false;
#if defined(__x86_64__)
  if (!(library_action.flags & SA_RESTORER)) return false;
#endif
  memset(&ours, 0, sizeof ours);
  ours.handler = (uintptr_t)on_broadcast;
  ours.flags = SA_SIGINFO | SA_RESTART | (library_action.flags & SA_RESTORER);
  ours.restorer = library_action.restorer;
  broadcast_ruleset = ruleset;
  if (syscall(__NR_rt_sigaction, BROADCAST_SIGNAL, &ours, NULL, 8) != 0) return false;

  pid_t pid = getpid();
  int self = (int)syscall(__NR_gettid);
  unsigned used = 0;
  bool ok = false, failed = false;
  int64_t deadline = now_ms() + BROADCAST_WAIT_MS;
  for (;;) {
    int fresh = ask_new_tasks(&used, pid, self);
    if (fresh < 0) break;
    while (!all_answered(used, &failed) && now_ms() < deadline) {
      struct timespec pause = {.tv_sec = 0, .tv_nsec = 1000000};
      nanosleep(&pause, NULL);
    }
    if (failed || !all_answered(used, &failed)) break;
    if (fresh == 0) {
      ok = true;
      break;
    }
  }
  syscall(__NR_rt_sigaction, BROADCAST_SIGNAL, &library_action, NULL, 8);
  return ok && !failed;
}

/* ---- The call ---------------------------------------------------------- */

static bool confine(void) {
  int abi = (int)syscall(__NR_landlock_create_ruleset, NULL, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  uint32_t action = SECCOMP_RET_ERRNO;
  if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 ||
      syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
    return false;
  struct filter *f = malloc(sizeof *f);
  if (f == NULL) return false;
  if (!build_filter(f, abi)) {
    free(f);
    return false;
  }
  struct sock_fprog program = {.len = (unsigned short)f->length, .filter = f->code};
  int ruleset = make_ruleset(abi);
  if (ruleset < 0) {
    free(f);
    return false;
  }
  /* From here on the process changes; a failure leaves it more confined than
   * before, never less, and is answered as a failure. */
  bool ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && restrict_other_threads(ruleset) &&
            syscall(__NR_landlock_restrict_self, ruleset, 0) == 0 &&
            syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
  close(ruleset);
  free(f);
  return ok;
}

#else

static bool confine(void) { return false; }

#endif

VL_CALL(vl_confineProcess) {
  VL_ARGS(0);
  return vl_int(env, confine() ? 1 : -1);
}
