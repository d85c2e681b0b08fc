/* Process-level calls: socket peers, connects relative to a folder, the
 * watchdog and lifeline, program execution and process facts. */
#include "addon.h"

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

static int64_t monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sleep_ms(int64_t ms) {
  struct timespec rest = {.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

/* Threads of the addon leave every signal to the runtime's own threads. */
static int start_detached(void *(*body)(void *), void *arg, pthread_t *out, bool detached) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -ENOMEM;
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, body, arg);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
  pthread_attr_destroy(&attr);
  if (rc != 0) return -rc;
  if (out) *out = thread;
  return 0;
}

/* ---- Unix-socket peers ------------------------------------------------- */

/* The kernel answers a record without credentials (pid 0, uid -1) for a
 * socket that has no peer; that is reported as not connected rather than as
 * an identity. */
static int peer_credentials(int fd, struct ucred *out, socklen_t need) {
  socklen_t length = sizeof *out;
  memset(out, 0, sizeof *out);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, out, &length) != 0) return vl_failed();
  if (length < need) return VL_SHORT_ANSWER;
  if (out->pid == 0 && out->uid == (uid_t)-1) return -ENOTCONN;
  return 0;
}

VL_CALL(vl_peerUid) {
  VL_ARGS(1);
  int32_t fd;
  if (!vl_int_arg(env, argv[0], &fd)) return NULL;
  struct ucred cred;
  int rc = peer_credentials(fd, &cred, offsetof(struct ucred, uid) + sizeof cred.uid);
  return vl_int(env, rc ? rc : (int64_t)cred.uid);
}

VL_CALL(vl_peerPid) {
  VL_ARGS(1);
  int32_t fd;
  if (!vl_int_arg(env, argv[0], &fd)) return NULL;
  struct ucred cred;
  int rc = peer_credentials(fd, &cred, offsetof(struct ucred, pid) + sizeof cred.pid);
  if (rc) return vl_int(env, rc);
  /* A peer outside this process's pid namespace has no pid here; never hand
   * out 0, which would name the caller's own process group. */
  return vl_int(env, cred.pid > 0 ? (int64_t)cred.pid : -ESRCH);
}

VL_CALL(vl_interruptsIgnored) {
  VL_ARGS(0);
  struct sigaction current;
  if (sigaction(SIGINT, NULL, &current) != 0) return vl_int(env, vl_failed());
  return vl_bool(env, current.sa_handler == SIG_IGN);
}

/* ---- connectAt --------------------------------------------------------- */

struct connect_job {
  int dir;
  int sock;
  const char *name;
  int64_t deadline;
  int result;
};

static int wait_connected(int sock, int64_t deadline) {
  for (;;) {
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) return -ETIMEDOUT;
    struct pollfd p = {.fd = sock, .events = POLLOUT};
    int rc = poll(&p, 1, left > INT_MAX ? INT_MAX : (int)left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return vl_failed();
    }
    if (rc == 0) return -ETIMEDOUT;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return vl_failed();
    return pending == 0 ? 0 : -pending;
  }
}

/* Runs on a thread of its own with a private working directory, so that the
 * relative socket path resolves beneath the folder without touching any other
 * thread's lookups; the directory goes away with the thread. */
static void *connect_body(void *arg) {
  struct connect_job *job = arg;
  if (unshare(CLONE_FS) != 0 || fchdir(job->dir) != 0) {
    job->result = vl_failed();
    return NULL;
  }
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t length = strlen(job->name);
  memcpy(address.sun_path, job->name, length);
  socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length + 1);
  for (;;) {
    if (connect(job->sock, (struct sockaddr *)&address, size) == 0) {
      job->result = 0;
      return NULL;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
      job->result = wait_connected(job->sock, job->deadline);
      return NULL;
    }
    if (errno != EAGAIN) {
      job->result = vl_failed();
      return NULL;
    }
    /* The listener's queue is full: try again until the deadline. */
    if (monotonic_ms() >= job->deadline) {
      job->result = -ETIMEDOUT;
      return NULL;
    }
    sleep_ms(5);
  }
}

VL_CALL(vl_connectAt) {
  int64_t start = monotonic_ms();
  VL_ARGS(3);
  int32_t dir, timeout;
  if (!vl_int_arg(env, argv[0], &dir) || !vl_int_arg(env, argv[2], &timeout)) return NULL;
  if (dir < 0) return vl_int(env, -EBADF);
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  if (!vl_plain_name(name)) return vl_int(env, -EINVAL);
  /* The same limit on every platform: what fits a socket address everywhere. */
  if (strlen(name) > 103) return vl_int(env, -ENAMETOOLONG);

  struct connect_job job = {
      .dir = dir, .name = name, .deadline = start + (timeout > 0 ? timeout : 0), .result = 0};
  job.sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (job.sock < 0) return vl_int(env, vl_failed());
  pthread_t thread;
  rc = start_detached(connect_body, &job, &thread, false);
  if (rc == 0) {
    pthread_join(thread, NULL);
    rc = job.result;
  }
  if (rc != 0) {
    close(job.sock);
    return vl_int(env, rc);
  }
  return vl_owned_fd(env, job.sock);
}

/* ---- Watchdog and process groups --------------------------------------- */

enum { WATCHDOG_IDLE, WATCHDOG_ARMED, WATCHDOG_FIRING, WATCHDOG_SPENT };

static _Atomic int watchdog_state = WATCHDOG_IDLE;
/* Written before the watchdog thread starts; the folder is used by the thread
 * only once it owns the firing state and closed by disarming only once that
 * owns the spent state. */
static int watchdog_dir = -1;
static char watchdog_name[VL_NAME_CAP];
static uint64_t watchdog_device, watchdog_inode;
static int64_t watchdog_deadline;
static int watchdog_grace, watchdog_status;

#define GROUP_SLOTS 256
static _Atomic int32_t groups[GROUP_SLOTS];

static void *watchdog_body(void *arg) {
  (void)arg;
  while (atomic_load(&watchdog_state) == WATCHDOG_ARMED) {
    int64_t left = watchdog_deadline - monotonic_ms();
    if (left > 0) {
      sleep_ms(left < 50 ? left : 50);
      continue;
    }
    int expected = WATCHDOG_ARMED;
    if (!atomic_compare_exchange_strong(&watchdog_state, &expected, WATCHDOG_FIRING)) break;
    if (watchdog_grace > 0) sleep_ms(watchdog_grace);
    /* Remove only our own socket: one that someone has put in its place stays. */
    struct stat st;
    if (fstatat(watchdog_dir, watchdog_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(st.st_mode) && (uint64_t)st.st_dev == watchdog_device &&
        (uint64_t)st.st_ino == watchdog_inode)
      unlinkat(watchdog_dir, watchdog_name, 0);
    for (int i = 0; i < GROUP_SLOTS; i++) {
      int32_t group = atomic_load(&groups[i]);
      if (group > 1) kill(-group, SIGKILL);
    }
    _exit(watchdog_status);
  }
  return NULL;
}

VL_CALL(vl_armWatchdog) {
  napi_value argv[VL_MAX_ARGS];
  size_t argc = 0;
  if (!vl_args(env, info, 6, 7, argv, &argc)) return vl_int(env, -EINVAL);
  int32_t dir, ms, status, grace = 0;
  if (!vl_int_arg(env, argv[0], &dir) || !vl_int_arg(env, argv[4], &ms) ||
      !vl_int_arg(env, argv[5], &status) || (argc == 7 && !vl_int_arg(env, argv[6], &grace)))
    return NULL;
  if (dir < 0) return vl_int(env, -EBADF);
  if (ms < 1 || ms > 86400000 || status < 0 || status > 255 || grace < 0 || grace > 10000)
    return vl_int(env, -EINVAL);
  uint64_t device, inode;
  if (!vl_bigint_arg(env, argv[2], &device) || !vl_bigint_arg(env, argv[3], &inode))
    return vl_int(env, -EINVAL);
  char name[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[1], name);
  if (rc) return vl_int(env, rc);
  if (!vl_plain_name(name)) return vl_int(env, -EINVAL);
  struct stat st;
  if (fstat(dir, &st) != 0) return vl_int(env, vl_failed());
  if (!S_ISDIR(st.st_mode)) return vl_int(env, -ENOTDIR);

  int expected = WATCHDOG_IDLE;
  if (!atomic_compare_exchange_strong(&watchdog_state, &expected, WATCHDOG_ARMED))
    return vl_int(env, -EBUSY);
  int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    int error = vl_failed();
    atomic_store(&watchdog_state, WATCHDOG_SPENT);
    return vl_int(env, error);
  }
  watchdog_dir = copy;
  memcpy(watchdog_name, name, sizeof watchdog_name);
  watchdog_device = device;
  watchdog_inode = inode;
  watchdog_status = status;
  watchdog_grace = grace;
  watchdog_deadline = monotonic_ms() + ms;
  rc = start_detached(watchdog_body, NULL, NULL, true);
  if (rc != 0) {
    atomic_store(&watchdog_state, WATCHDOG_SPENT);
    close(copy);
    watchdog_dir = -1;
    return vl_int(env, rc);
  }
  return vl_int(env, 0);
}

VL_CALL(vl_disarmWatchdog) {
  VL_ARGS(0);
  int expected = WATCHDOG_ARMED;
  if (atomic_compare_exchange_strong(&watchdog_state, &expected, WATCHDOG_SPENT)) {
    close(watchdog_dir);
    watchdog_dir = -1;
    return vl_int(env, 0);
  }
  return vl_int(env, expected == WATCHDOG_FIRING ? -EBUSY : -EINVAL);
}

VL_CALL(vl_registerGroup) {
  VL_ARGS(1);
  int32_t group;
  if (!vl_int_arg(env, argv[0], &group)) return NULL;
  if (group < 2) return vl_int(env, -EINVAL);
  for (int i = 0; i < GROUP_SLOTS; i++) {
    int32_t free_slot = 0;
    if (atomic_compare_exchange_strong(&groups[i], &free_slot, group)) return vl_int(env, 0);
  }
  return vl_int(env, -ENOSPC);
}

VL_CALL(vl_unregisterGroup) {
  VL_ARGS(1);
  int32_t group;
  if (!vl_int_arg(env, argv[0], &group)) return NULL;
  if (group < 2) return vl_int(env, -EINVAL);
  for (int i = 0; i < GROUP_SLOTS; i++) {
    int32_t held = group;
    if (atomic_compare_exchange_strong(&groups[i], &held, 0)) return vl_int(env, 0);
  }
  return vl_int(env, -ENOENT);
}

/* ---- Lifeline ---------------------------------------------------------- */

static void *lifeline_body(void *arg) {
  int fd = (int)(intptr_t)arg;
  char chunk[64];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  kill(getpid(), SIGKILL);
  _exit(137);
}

VL_CALL(vl_watchLifeline) {
  VL_ARGS(1);
  int32_t fd;
  if (!vl_int_arg(env, argv[0], &fd)) return NULL;
  if (fd < 0) return vl_int(env, -EINVAL);
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return vl_int(env, vl_failed());
  return vl_int(env, start_detached(lifeline_body, (void *)(intptr_t)fd, NULL, true));
}

/* ---- execProgram ------------------------------------------------------- */

/* Splits a blob of zero-terminated items into a NULL-terminated list that
 * points into the blob. */
static int split_blob(napi_env env, napi_value value, char ***out, size_t *count) {
  bool is_buffer = false;
  if (napi_is_buffer(env, value, &is_buffer) != napi_ok || !is_buffer) return -EINVAL;
  char *data = NULL;
  size_t length = 0;
  if (napi_get_buffer_info(env, value, (void **)&data, &length) != napi_ok) return -EINVAL;
  if (length > 0 && data[length - 1] != 0) return -EINVAL;
  size_t items = 0;
  for (size_t i = 0; i < length; i++) items += data[i] == 0;
  char **list = calloc(items + 1, sizeof *list);
  if (list == NULL) return -ENOMEM;
  size_t start = 0, n = 0;
  for (size_t i = 0; i < length; i++) {
    if (data[i] == 0) {
      list[n++] = data + start;
      start = i + 1;
    }
  }
  *out = list;
  *count = items;
  return 0;
}

/* The new program gets the standard descriptors and nothing else. A runtime
 * may have marked 0, 1 and 2 close-on-exec itself; left so, the program would
 * start without them and its first opened files would take their numbers. */
static void mark_descriptors_close_on_exec(void) {
  for (int fd = 0; fd <= 2; fd++) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  long top = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur <= 65535) top = (long)limit.rlim_cur;
  for (long fd = 3; fd < top; fd++) {
    int flags = fcntl((int)fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl((int)fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

VL_CALL(vl_execProgram) {
  VL_ARGS(3);
  char path[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[0], path);
  if (rc) return vl_int(env, rc);
  char **args = NULL, **environment = NULL;
  size_t arg_count = 0, env_count = 0;
  rc = split_blob(env, argv[1], &args, &arg_count);
  if (!rc) rc = split_blob(env, argv[2], &environment, &env_count);
  if (!rc && arg_count == 0) rc = -EINVAL;
  if (rc) {
    free(args);
    free(environment);
    return vl_int(env, rc);
  }
  mark_descriptors_close_on_exec();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, NULL);
  execve(path, args, environment);
  int error = vl_failed();
  free(args);
  free(environment);
  return vl_int(env, error);
}

/* ---- Time zone, process facts, accounts -------------------------------- */

VL_CALL(vl_zoneName) {
  VL_ARGS(1);
  napi_valuetype type;
  double seconds = 0;
  if (napi_typeof(env, argv[0], &type) != napi_ok || type != napi_number ||
      napi_get_value_double(env, argv[0], &seconds) != napi_ok || !isfinite(seconds))
    return vl_int(env, -EINVAL);
  if (seconds < -9.2e18 || seconds > 9.2e18) return vl_int(env, -EOVERFLOW);
  /* The conversion drops the fraction (towards zero), which leaves the whole
   * seconds without trunc() from the maths library. */
  time_t when = (time_t)seconds;
  tzset();
  struct tm local;
  if (localtime_r(&when, &local) == NULL) return vl_int(env, vl_failed());
  char zone[64];
  size_t length = strftime(zone, sizeof zone, "%Z", &local);
  napi_value result;
  if (napi_create_string_utf8(env, zone, length, &result) != napi_ok) return vl_int(env, -ENOMEM);
  return result;
}

/* Reads a whole small file (at most capacity bytes); -1 with errno set. */
static ssize_t read_file(const char *path, char *buffer, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  while (total < capacity) {
    ssize_t n = read(fd, buffer + total, capacity - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (n == 0) break;
    total += (size_t)n;
  }
  close(fd);
  return (ssize_t)total;
}

/* The number after a field's name in a status file, such as "\nPPid:". */
static bool status_number(const char *status, const char *field, long long *out) {
  const char *line = strstr(status, field);
  if (line == NULL) return false;
  const char *digits = line + strlen(field);
  char *end = NULL;
  long long value = strtoll(digits, &end, 10);
  if (end == digits) return false;
  *out = value;
  return true;
}

/* Reads /proc/PID/status, zero-terminated. The kernel answers there for the id
 * of any thread as well, and thread ids share the numbers of process ids; an
 * id names a process only when it leads its thread group. 0, or minus the
 * error, ESRCH for an id that names no process. */
static int read_process_status(int32_t pid, char *buffer, size_t capacity) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  ssize_t n = read_file(path, buffer, capacity - 1);
  if (n < 0) return errno == ENOENT ? -ESRCH : vl_failed();
  buffer[n] = 0;
  long long group = 0;
  if (!status_number(buffer, "\nTgid:", &group) || group != pid) return -ESRCH;
  return 0;
}

VL_CALL(vl_processInfo) {
  VL_ARGS(1);
  int32_t pid;
  if (!vl_int_arg(env, argv[0], &pid)) return NULL;
  if (pid <= 0) return vl_null(env);
  char path[64], status[8192];
  long long parent_id = 0;
  if (read_process_status(pid, status, sizeof status) != 0 ||
      !status_number(status, "\nPPid:", &parent_id))
    return vl_null(env);
  int parent = (int)parent_id;

  char exe[4096];
  snprintf(path, sizeof path, "/proc/%d/exe", pid);
  ssize_t exe_length = readlink(path, exe, sizeof exe);
  if (exe_length < 0) exe_length = 0;

  long limit = sysconf(_SC_ARG_MAX);
  if (limit < 1 || limit > 262143) limit = 262144;
  char *args = malloc((size_t)limit);
  if (args == NULL) return vl_int(env, -ENOMEM);
  snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  ssize_t args_length = read_file(path, args, (size_t)limit);
  if (args_length < 0) args_length = 0;

  napi_value array, parent_value, exe_value, args_value;
  bool ok = napi_create_array_with_length(env, 3, &array) == napi_ok &&
            napi_create_int32(env, parent, &parent_value) == napi_ok &&
            napi_create_buffer_copy(env, (size_t)exe_length, exe, NULL, &exe_value) == napi_ok &&
            napi_create_buffer_copy(env, (size_t)args_length, args, NULL, &args_value) == napi_ok &&
            napi_set_element(env, array, 0, parent_value) == napi_ok &&
            napi_set_element(env, array, 1, exe_value) == napi_ok &&
            napi_set_element(env, array, 2, args_value) == napi_ok;
  free(args);
  return ok ? array : vl_int(env, -ENOMEM);
}

VL_CALL(vl_accountHome) {
  VL_ARGS(1);
  char user[VL_NAME_CAP];
  int rc = vl_name_arg(env, argv[0], user);
  if (rc == -ENOENT || rc == -ENAMETOOLONG) return vl_null(env);
  if (rc) return vl_int(env, rc);
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? (size_t)suggested : 16384;
  const size_t most = 16u << 20;
  for (;;) {
    char *buffer = malloc(size);
    if (buffer == NULL) return vl_int(env, -ENOMEM);
    struct passwd entry, *found = NULL;
    rc = getpwnam_r(user, &entry, buffer, size, &found);
    if (rc == EINTR) {
      free(buffer);
      continue;
    }
    if (rc == ERANGE) {
      free(buffer);
      if (size >= most) return vl_null(env);
      size *= 2;
      continue;
    }
    napi_value result = NULL;
    if (found == NULL || found->pw_dir == NULL || found->pw_dir[0] == 0) {
      result = rc == 0 || rc == ENOENT || rc == ESRCH ? vl_null(env) : vl_int(env, -rc);
    } else if (napi_create_buffer_copy(env, strlen(found->pw_dir), found->pw_dir, NULL, &result) !=
               napi_ok) {
      result = vl_int(env, -ENOMEM);
    }
    free(buffer);
    return result;
  }
}

/* The memory a process keeps to itself: resident anonymous pages and what of
 * them went to swap. */
VL_CALL(vl_footprint) {
  VL_ARGS(1);
  int32_t pid;
  if (!vl_int_arg(env, argv[0], &pid)) return NULL;
  if (pid <= 0) return vl_int(env, -EINVAL);
  char status[8192];
  int rc = read_process_status(pid, status, sizeof status);
  if (rc) return vl_int(env, rc);
  int64_t total = 0;
  static const char *const fields[] = {"\nRssAnon:", "\nVmSwap:"};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
    const char *line = strstr(status, fields[i]);
    if (line) total += strtoll(line + strlen(fields[i]), NULL, 10) * 1024;
  }
  return vl_int(env, total);
}
