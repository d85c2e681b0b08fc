/*
 * Identifies the process on the other end of a Unix socket and judges whether it may connect. A
 * PeerToken pins one process instance by its id, its start time from /proc and a pidfd; resolve
 * then opens and reads the process's executable link and hashes the opened file, confirming
 * afterwards that the pinned instance still runs with the same start time. The resulting
 * ControlPeer yields display texts and an approval key, and ControlPeerPolicy::verdict picks
 * between the policy's shortcuts, a live remembered approval and asking the user.
 */
#include "shell/control/control_peer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include "base/encoding.h"
#include "shell/control/control_approvals.h"
#include "shell/control/control_text.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace control {
namespace {

// The deleter closes the descriptor only when it isn't negative, and runs once, when the last copy
// of the shared pointer goes.
std::shared_ptr<const int> ownedDescriptor(int fd) {
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    if (*p >= 0) ::close(*p);
    delete p;
  });
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A zero-timeout poll: 0 means nothing is readable yet, so the process still runs; readiness or a
// poll error (-1) both count as ended.
bool pidfdLive(int pidfd) {
  // A pidfd turns readable when its process ends.
  struct pollfd p = {pidfd, POLLIN, 0};
  int rc = ::poll(&p, 1, 0);
  return rc == 0;
}

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat).
std::optional<uint64_t> startTimeOf(int32_t pid) {
  // A pid needs at most a handful of digits, so 64 bytes holds the whole path.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = 0;
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  char* end = std::strrchr(buffer, ')');
  if (!end) return std::nullopt;
  // end + 2 skips ')' and the space after it. Each pass of the loop moves past one space, so 19
  // passes take p from field 3 to field 22; if the text ends first, p stays at the terminator and
  // strtoull reads no digits, giving nullopt.
  char* p = end + 2;  // field 3, the state
  for (int field = 3; field < 22 && *p; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return std::nullopt;
    ++p;
  }
  char* stop = nullptr;
  unsigned long long value = std::strtoull(p, &stop, 10);
  if (stop == p) return std::nullopt;
  return value;
}

// Hashes from the descriptor's current offset in 64 KiB reads, retrying on EINTR; any other read
// error or digest failure gives nullopt instead of a hash of part of the file.
std::optional<std::string> sha256OfFile(int fd) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return std::nullopt;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return velto::encoding::hexEncode(std::span<const uint8_t>(digest, length));
}

// The exe link is opened and read before stillThatProcess runs, so the check covers both reads;
// when it fails, only the pid is filled in.
ControlPeer identify(int32_t pid, const std::function<bool()>& stillThatProcess) {
  ControlPeer peer;
  peer.pid = pid;
  char exe[64];
  std::snprintf(exe, sizeof exe, "/proc/%d/exe", pid);
  // Opening the exe entry gives the file the process is running, so the hash is of that file even
  // when something else now sits at its path.
  int fd = ::open(exe, O_RDONLY | O_CLOEXEC);
  std::string path(4096, '\0');
  ssize_t length = ::readlink(exe, path.data(), path.size());
  // The entry read must still be the pinned process's: a process that ended and whose id was
  // taken by another would otherwise lend that one's program.
  if (!stillThatProcess()) {
    if (fd >= 0) ::close(fd);
    return peer;
  }
  // A length equal to the buffer size may mean the link was cut short, so the path is left unset
  // then.
  if (length > 0 && static_cast<size_t>(length) < path.size()) {
    path.resize(static_cast<size_t>(length));
    peer.path = std::move(path);
  }
  if (fd >= 0) {
    struct stat st;
    // Only a regular file is hashed; otherwise cdhash stays unset and approvalKey comes out empty.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) peer.cdhash = sha256OfFile(fd);
    ::close(fd);
  }
  return peer;
}

}  // namespace

PeerToken ControlPeer::tokenOf(int fd) {
  PeerToken token;
  struct ucred cred;
  socklen_t size = sizeof cred;
  // Without peer credentials or with a pid of 0 or less, the default token (pid 0, no pidfd) is
  // returned, which valid() rejects.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred || cred.pid <= 0)
    return token;
  int pidfd = -1;
  socklen_t pidfdSize = sizeof pidfd;
  // When the kernel gives no pidfd for the socket, the token is built by opening one for the
  // credential's pid instead.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfdSize) != 0 || pidfdSize != sizeof pidfd) pidfd = -1;
  if (pidfd < 0) return tokenOfProcess(cred.pid, cred.uid);
  // The kernel's pidfd names the connecting process itself; its start time is read while it is
  // known to be alive, so the record read is its own.
  auto held = ownedDescriptor(pidfd);
  auto start = startTimeOf(cred.pid);
  if (!start || !pidfdLive(pidfd)) return token;
  token.pid = cred.pid;
  token.uid = cred.uid;
  token.startTime = *start;
  token.pidfd = std::move(held);
  return token;
}

// Reads the start time, opens a pidfd, then reads the start time again; the token is valid only
// when both reads agree and the pidfd shows the process running.
PeerToken ControlPeer::tokenOfProcess(int32_t pid, uid_t uid) {
  PeerToken token;
  auto before = startTimeOf(pid);
  if (!before) return token;
  int pidfd = pidfdOpen(pid);
  if (pidfd < 0) return token;
  auto held = ownedDescriptor(pidfd);
  // The pidfd is that process's only when the id still names the same start time after it was
  // taken; a process that ended and was replaced in between shows another.
  auto after = startTimeOf(pid);
  // For example, a start time of 5000 ticks before and 7300 after means the id now names another
  // process, so the invalid default token is returned.
  if (!after || *after != *before || !pidfdLive(pidfd)) return token;
  token.pid = pid;
  token.uid = uid;
  token.startTime = *after;
  token.pidfd = std::move(held);
  return token;
}

// For example, pid 412 started at tick 9001 gives "412:9001".
std::string ControlPeer::process(const PeerToken& token) {
  return std::to_string(token.pid) + ":" + std::to_string(token.startTime);
}

bool ControlPeer::alive(const PeerToken& token) { return token.valid() && pidfdLive(*token.pidfd); }

// An invalid token still gives a peer carrying its pid, but with no path, hash or key.
ControlPeer ControlPeer::resolve(const PeerToken& token) {
  if (!token.valid()) {
    ControlPeer peer;
    peer.pid = token.pid;
    return peer;
  }
  // The check runs after identify's reads: the pidfd must still show the process running and /proc
  // must still show the token's start time.
  return identify(token.pid, [&] {
    auto start = startTimeOf(token.pid);
    return alive(token) && start && *start == token.startTime;
  });
}

ControlPeer ControlPeer::resolveSelf() {
  PeerToken self = tokenOfProcess(::getpid(), ::geteuid());
  if (!self.valid()) return unknown();
  return resolve(self);
}

// Prefers the bundle name, then the last part of the path, then the identifier; the choice is
// passed through plain with a limit of 64, and a fixed phrase stands in when nothing is left.
std::string ControlPeer::name() const {
  std::string text;
  if (bundleName && !bundleName->empty()) {
    text = *bundleName;
  } else if (path) {
    size_t slash = path->rfind('/');
    text = slash == std::string::npos ? *path : path->substr(slash + 1);
  } else if (identifier) {
    text = *identifier;
  }
  text = plain(text, 64);
  return text.empty() ? "An unknown program" : text;
}

std::string ControlPeer::signedBy() const {
  switch (signer) {
    case Signer::apple:
      return "Part of macOS, signed by Apple";
    case Signer::other:
      return "Not signed by an identified developer";
    case Signer::team:
      // With a developer name, both the name (passed through plain, limit 80) and the team id are
      // shown; without one, only the team id.
      if (developer && !developer->empty()) return "Signed by " + plain(*developer, 80) + " (" + teamID + ")";
      return "Signed by developer team " + teamID;
  }
  return "";
}

// An empty key means the peer can't be remembered; an "other" signer needs both a path and a
// non-empty hash, so a program whose file wasn't hashed never gets a key.
std::string ControlPeer::approvalKey() const {
  switch (signer) {
    case Signer::apple:
      return identifier && !identifier->empty() ? "apple:" + *identifier : "";
    case Signer::team:
      return identifier && !identifier->empty() ? "team:" + teamID + ":" + *identifier : "";
    case Signer::other:
      return path && cdhash && !cdhash->empty() ? "code:" + *cdhash + ":" + *path : "";
  }
  return "";
}

// For example, "Developer ID Application: Jo Doe (AB12CD34)" becomes "Jo Doe (AB12CD34)" after the
// first ": ", and the last " (" before the closing parenthesis is cut, leaving "Jo Doe".
std::string ControlPeer::developerName(const std::string& summary) {
  std::string text = summary;
  size_t colon = text.find(": ");
  if (colon != std::string::npos) text = text.substr(colon + 2);
  if (!text.empty() && text.back() == ')') {
    size_t open = text.rfind(" (");
    if (open != std::string::npos) text = text.substr(0, open);
  }
  return text;
}

// The inverse of decisionName, tried over the four decisions in turn; any other text gives
// nullopt.
std::optional<ControlPeerDecision> decisionNamed(const std::string& text) {
  for (auto d : {ControlPeerDecision::once, ControlPeerDecision::halfHour, ControlPeerDecision::always,
                 ControlPeerDecision::deny})
    if (text == decisionName(d)) return d;
  return std::nullopt;
}

const char* decisionName(ControlPeerDecision decision) {
  switch (decision) {
    case ControlPeerDecision::once:
      return "once";
    case ControlPeerDecision::halfHour:
      return "halfHour";
    case ControlPeerDecision::always:
      return "always";
    case ControlPeerDecision::deny:
      return "deny";
  }
  return "";
}

// once and deny make no approval; halfHour ends kHalfHourSeconds after now (now 5 gives 1805), and
// always has no end.
std::optional<ControlApproval> approvalFor(ControlPeerDecision decision, const ControlPeer& peer,
                                           const std::string& key, double now) {
  switch (decision) {
    case ControlPeerDecision::halfHour:
      return ControlApproval::of(peer, key, now, now + kHalfHourSeconds);
    case ControlPeerDecision::always:
      return ControlApproval::of(peer, key, now, std::nullopt);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ControlPeerPolicy::ownTeamOf(const ControlPeer& peer) {
  if (peer.signer == ControlPeer::Signer::team) return peer.teamID;
  return std::nullopt;
}

// The order decides: sameUserIsEnough beats everything, then a hardened peer of the app's own
// team, then a live approval with the same key; otherwise ask, carrying the key, which may be
// empty, so the answer can be remembered.
ControlPeerVerdict ControlPeerPolicy::verdict(const ControlPeer& peer, const std::vector<ControlApproval>& approvals,
                                              double now) const {
  if (sameUserIsEnough) return {ControlPeerVerdict::Kind::sameUser, ""};
  if (ownTeam && peer.signer == ControlPeer::Signer::team && peer.teamID == *ownTeam && peer.hardened)
    return {ControlPeerVerdict::Kind::velto, ""};
  std::string key = peer.approvalKey();
  if (!key.empty())
    for (const ControlApproval& approval : approvals)
      if (approval.key == key && approval.live(now)) return {ControlPeerVerdict::Kind::approved, key};
  return {ControlPeerVerdict::Kind::ask, key};
}

}  // namespace control
