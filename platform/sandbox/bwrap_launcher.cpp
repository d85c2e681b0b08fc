/*
 * Prepares a child process to run under bubblewrap. A caller builds a Confinement
 * (systemConfinement supplies the read-only system folders and merged-/usr links), compiles it
 * with seccompProgram, and passes the program to seccompDescriptor to get a memory file. That
 * descriptor and the Confinement then go to arguments, which produces the launcher's options up to
 * "--". Only launcherPath and the filesystem checks in systemConfinement and arguments depend on
 * the host.
 */
#include "platform/sandbox/bwrap_launcher.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

namespace sandbox {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// The errno travels in the SECCOMP_RET_DATA bits, so a refused call fails with EPERM and the
// process keeps running.
constexpr uint32_t kDeny = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
// ENOSYS rather than EPERM makes the call look absent, so a caller that falls back on a missing
// call does so.
constexpr uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
// A 32-bit load at this offset reads the low word of the first argument on these little-endian
// targets.
constexpr uint32_t kArgLow0 = offsetof(struct seccomp_data, args);

// lstat is used, so a dangling symlink still counts as present and gets bound.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Builds the filter one rule at a time; every rule starts and ends with the call number loaded.
class Filter {
 public:
  // The jump counts jt and jf are numbers of instructions to skip after this one, not absolute
  // positions.
  void op(uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0) {
    code_.push_back(sock_filter{code, jt, jf, k});
  }
  void ret(uint32_t action) { op(BPF_RET | BPF_K, action); }
  // On a mismatch, jf=1 skips only the return, so the call number stays loaded for the next rule.
  void answer(long nr, uint32_t action) {
    op(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1);
    ret(action);
  }
  // Refused when the argument's low word has any of the bits; otherwise allowed.
  void refuseBits(long nr, uint32_t bits) {
    // jf=4 skips the four instructions of this rule. On a match the rule always returns, so the
    // reloaded argument never reaches a later rule.
    op(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 4);
    op(BPF_LD | BPF_W | BPF_ABS, kArgLow0);
    // JSET is true when any bit of the mask is set. For example, clone with CLONE_NEWNET falls
    // through to the deny.
    op(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1);
    ret(kDeny);
    ret(SECCOMP_RET_ALLOW);
  }
  // Allowed only when the first argument is the value (a socket's family).
  void onlyFirst(long nr, uint32_t value) {
    op(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 4);
    op(BPF_LD | BPF_W | BPF_ABS, kArgLow0);
    // For socket(AF_INET, ...) the compare fails, jf=1 skips the allow, and the call is refused.
    op(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
    ret(SECCOMP_RET_ALLOW);
    ret(kDeny);
  }
  // Threads only: a clone without CLONE_THREAD is refused.
  void threadsOnly(long nr) {
    op(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 4);
    op(BPF_LD | BPF_W | BPF_ABS, kArgLow0);
    op(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1);
    ret(SECCOMP_RET_ALLOW);
    ret(kDeny);
  }
  // The raw sock_filter array is returned as bytes, in the layout bubblewrap's --seccomp
  // descriptor carries.
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(code_.data()), code_.size() * sizeof(sock_filter));
  }

 private:
  std::vector<sock_filter> code_;
};

// These are refused with EPERM whatever the confinement asks for.
const long kAlwaysDenied[] = {
    __NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register,
    __NR_add_key, __NR_request_key, __NR_keyctl,
    __NR_bpf, __NR_perf_event_open, __NR_userfaultfd, __NR_ptrace,
    __NR_kexec_load, __NR_init_module, __NR_finit_module, __NR_delete_module,
    __NR_mount, __NR_umount2, __NR_pivot_root, __NR_swapon, __NR_swapoff, __NR_reboot,
    __NR_setns, __NR_unshare,
#ifdef __NR_kexec_file_load
    __NR_kexec_file_load,
#endif
};

// A script run: one process, no sockets of its own (its channel is inherited), no message
// queues and nothing written to file metadata.
const long kScriptDenied[] = {
    __NR_socket, __NR_socketpair, __NR_connect, __NR_bind, __NR_listen, __NR_accept, __NR_accept4,
#ifdef __NR_fork
    __NR_fork,
#endif
#ifdef __NR_vfork
    __NR_vfork,
#endif
    __NR_mq_open, __NR_pidfd_send_signal,
#ifdef __NR_chmod
    __NR_chmod,
#endif
    __NR_fchmod, __NR_fchmodat,
#ifdef __NR_chown
    __NR_chown,
#endif
#ifdef __NR_lchown
    __NR_lchown,
#endif
    __NR_fchown, __NR_fchownat, __NR_setxattr, __NR_lsetxattr, __NR_fsetxattr,
    __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr, __NR_utimensat,
};

}  // namespace

std::string launcherPath() {
  const char* path = "/usr/bin/bwrap";
  // An empty result means the launcher is missing or not executable.
  return ::access(path, X_OK) == 0 ? path : "";
}

std::vector<std::string> systemFolders(bool forks, bool network) {
  // Shared libraries and their data; the loader's cache; the time zone.
  std::vector<std::string> folders = {"/usr/lib", "/usr/lib64", "/usr/share", "/etc/ld.so.cache",
                                      "/etc/localtime"};
  // Only a child that forks gets the tool folders and the user, shell and certificate files.
  // systemFolders(false, false) returns just the five base entries.
  if (forks) {
    for (const char* tools : {"/usr/bin", "/usr/sbin", "/usr/libexec", "/usr/local", "/opt/homebrew"})
      folders.push_back(tools);
    for (const char* file : {"/etc/passwd", "/etc/group", "/etc/protocols", "/etc/services", "/etc/shells",
                             "/etc/alternatives", "/etc/ssl", "/etc/ca-certificates"})
      folders.push_back(file);
  }
  if (network)
    for (const char* file : {"/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf", "/etc/host.conf",
                             "/etc/gai.conf"})
      folders.push_back(file);
  return folders;
}

Confinement systemConfinement(bool forks, bool network) {
  Confinement c;
  c.forks = forks;
  c.network = network;
  c.readOnly = systemFolders(forks, network);
  // Debian's merged /usr: the old top folders are links into it.
  for (const char* top : {"bin", "sbin", "lib", "lib64"}) {
    std::string path = std::string("/") + top;
    char target[PATH_MAX];
    // readlink does not terminate the text, so its count n is the length. A link such as /bin
    // pointing to usr/bin is recreated with the same relative target.
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) c.links.emplace_back(path, std::string(target, static_cast<size_t>(n)));
    else if (forks || std::string(top).rfind("lib", 0) == 0) c.readOnly.push_back(path);
  }
  return c;
}

std::vector<std::string> arguments(const Confinement& confinement, int seccompDescriptor) {
  std::vector<std::string> args = {"--die-with-parent"};
  if (confinement.newSession) args.push_back("--new-session");
  // bwrap applies options in order, so namespaces come before any mount, and read-write binds come
  // after read-only ones so they can sit inside them.
  args.insert(args.end(), {"--unshare-ipc", "--unshare-pid", "--unshare-uts", "--unshare-cgroup-try"});
  if (!confinement.network) args.push_back("--unshare-net");
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev"});
  for (const auto& [link, target] : confinement.links) args.insert(args.end(), {"--symlink", target, link});
  for (const std::string& path : confinement.scratch) args.insert(args.end(), {"--tmpfs", path});
  for (const std::string& path : confinement.readOnly)
    if (exists(path)) args.insert(args.end(), {"--ro-bind", path, path});
  for (const std::string& path : confinement.readWrite) args.insert(args.end(), {"--bind", path, path});
  if (!confinement.workingFolder.empty()) args.insert(args.end(), {"--chdir", confinement.workingFolder});
  // A negative descriptor means no filter is installed.
  if (seccompDescriptor >= 0) args.insert(args.end(), {"--seccomp", std::to_string(seccompDescriptor)});
  if (confinement.blockDescriptor >= 0)
    args.insert(args.end(), {"--block-fd", std::to_string(confinement.blockDescriptor)});
  // "--" ends the options; the caller appends the command after it.
  args.push_back("--");
  return args;
}

std::string seccompProgram(const Confinement& confinement) {
  Filter f;
  // Calls of another architecture's table would pass every rule.
  f.op(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
  // On a match, jt=1 skips the deny and goes on to load the call number.
  f.op(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
  f.ret(kDeny);
  f.op(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
#if defined(__x86_64__)
  // x32 call numbers carry this bit, so they would match none of the native numbers below.
  f.op(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);  // the x32 table
  f.ret(kDeny);
#endif
  for (long nr : kAlwaysDenied) f.answer(nr, kDeny);
  // New user namespaces would hand back what the launcher took away.
  f.refuseBits(__NR_clone, CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID);
  // clone3 hides its flags from the filter; the C library falls back to clone when it is missing.
  f.answer(__NR_clone3, kNoSuchCall);
  // The per-confinement rules only run after the shared rules above have let a call through.
  if (!confinement.forks) {
    for (long nr : kScriptDenied) f.answer(nr, kDeny);
    f.threadsOnly(__NR_clone);
  } else if (!confinement.network) {
    f.onlyFirst(__NR_socket, AF_UNIX);
    f.onlyFirst(__NR_socketpair, AF_UNIX);
  }
  // Any call no rule returned on is allowed.
  f.ret(SECCOMP_RET_ALLOW);
  return f.bytes();
}

int seccompDescriptor(const std::string& program) {
  // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS below to succeed.
  int fd = static_cast<int>(::syscall(SYS_memfd_create, "velto-seccomp", MFD_ALLOW_SEALING));
  if (fd < 0) return -1;
  size_t written = 0;
  while (written < program.size()) {
    ssize_t n = ::write(fd, program.data() + written, program.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // An error, or a write that moves nothing, closes the file and reports -1 rather than handing
    // over a partial program.
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    written += static_cast<size_t>(n);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  ::lseek(fd, 0, SEEK_SET);
  // The file is sealed against changes and rewound, so the reader starts at the first instruction.
  return fd;
}

}  // namespace sandbox
