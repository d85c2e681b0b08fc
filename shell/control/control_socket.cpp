/*
 * Serves the control socket: a Unix socket in the app's data folder, guarded by a lock file, that
 * takes connections from the same user on one serial queue. Each accepted socket is pinned to its
 * process, then either opened at once when the policy lets any same-user peer in, or identified on
 * a background queue and judged against remembered approvals, ringing the doorbell when the user
 * must be asked. Open connections pass request lines to the attached sink and take replies and
 * broadcasts, and approvals with an end are checked again and their connections retired when they
 * lapse or are revoked. All state is used on queue_ except the cut-off flag, which has its own
 * lock; public methods hop onto the queue holding only a weak pointer to the server.
 */
#include "shell/control/control_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/log.h"
#include "platform/appkit/notification_names.h"
#include "shell/control/control_approvals.h"
#include "shell/control/control_connection.h"
#include "shell/control/control_doorbell.h"
#include "shell/control/control_host.h"
#include "shell/control/control_output.h"
#include "shell/control/devtools_endpoint.h"
#include "shell/control/private_folder.h"
#include "shell/services/dialogs_module.h"
#include "shell/services/document_store.h"

namespace control {
namespace {

constexpr const char* kTag = "[control] ";
constexpr const char* kDecidePrefix = "{\"decide\":";

// Wall-clock seconds since 1970, the clock approval ends are measured in.
double wallNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A negative delay becomes zero, so an end already past fires at once.
std::chrono::nanoseconds seconds(double s) {
  if (s < 0) s = 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

std::string errorText(int error) { return std::strerror(error); }

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The shared pointer is allocated once and never deleted, so the server isn't destroyed during
// static teardown.
ControlSocket& ControlSocket::shared() {
  static std::shared_ptr<ControlSocket>* server = new std::shared_ptr<ControlSocket>(make());
  return **server;
}

// Construction goes through make so the server is owned by a shared_ptr, which every
// weak_from_this below needs.
std::shared_ptr<ControlSocket> ControlSocket::make() { return std::shared_ptr<ControlSocket>(new ControlSocket()); }

ControlSocket::ControlSocket() : queue_(dispatch::Queue::serial("velto.control")) {}

ControlSocket::~ControlSocket() {
  if (quitObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(*quitObserver_);
}

// The one piece of state read from other threads, hence the lock.
bool ControlSocket::cutOffSet() const {
  std::lock_guard guard(cutOffLock_);
  return cutOffFlag_;
}

void ControlSocket::emit(const std::string& event, velto::Value::Object payload) {
  if (sink_ && sink_->send) sink_->send(event, std::move(payload));
}

velto::Value::Object ControlSocket::status(const char* state, const std::optional<std::string>& reason,
                                           const std::string& path) const {
  velto::Value::Object s;
  s.set("state", state);
  s.set("generation", generation_);
  s.set("path", path);
  if (reason) s.set("reason", *reason);
  return s;
}

// Builds a new store each call in the folder that holds the socket's document: "/x" gives "/", a
// url without a slash gives ".". nullptr when there is no data folder.
std::unique_ptr<ControlApprovals> ControlSocket::approvalStore() const {
  try {
    std::string url = services::DocumentStore::url(kSocketName);
    size_t slash = url.rfind('/');
    return std::make_unique<ControlApprovals>(slash == std::string::npos ? std::string(".")
                                              : slash == 0                 ? std::string("/")
                                                                           : url.substr(0, slash));
  } catch (const services::DocumentFolderError&) {
    return nullptr;
  }
}

// Worked out once and cached; sameUserIsEnough holds only in a test instance without the
// controlDoorbell flag.
const ControlPeerPolicy& ControlSocket::policy() {
  if (!policy_) {
    ControlPeerPolicy p;
    p.ownTeam = ControlPeerPolicy::ownTeamOf(ControlPeer::resolveSelf());
    ControlHost host = ControlHost::current();
    bool test = host.testInstance && host.testInstance();
    p.sameUserIsEnough = test && !(host.testFlag && host.testFlag("controlDoorbell"));
    policy_ = p;
  }
  return *policy_;
}

// Built lazily. Every hook holds a weak pointer, so the doorbell never keeps the server alive;
// capacity is the number of free connection slots, 0 when connections_ already holds
// kMaxConnections or the server is gone.
ControlDoorbell& ControlSocket::doorbell() {
  if (!doorbell_) {
    std::weak_ptr<ControlSocket> weak = weak_from_this();
    ControlDoorbell::Hooks hooks;
    hooks.queue = queue_;
    hooks.deadline = ControlDoorbell::kDefaultDeadline;
    hooks.tick = 1;
    hooks.open = [weak](int64_t id, int fd, std::optional<std::string> key, std::optional<double> until) {
      auto self = weak.lock();
      return self && self->open(id, fd, key, until);
    };
    hooks.send = [weak](const std::string& event, velto::Value::Object payload) {
      auto self = weak.lock();
      if (!self || !self->sink_) return false;
      self->sink_->send(event, std::move(payload));
      return true;
    };
    hooks.capacity = [weak] {
      auto self = weak.lock();
      return self ? static_cast<int>(kMaxConnections) - static_cast<int>(self->connections_.size()) : 0;
    };
    // The dialog is dismissed on the main queue by a name built from the ask id.
    hooks.dismiss = [](int64_t ask) {
      dispatch::Queue::main().async(
          [ask] { DialogsModule::dismissShownOnly("peer-doorbell-" + std::to_string(ask)); });
    };
    doorbell_ = ControlDoorbell::make(std::move(hooks));
  }
  return *doorbell_;
}

void ControlSocket::closeDescriptors() {
  closeQuietly(listenFd_);
  closeQuietly(lockFd_);
  closeQuietly(folderFd_);
}

// Clearing the cut-off first lets a start after cutOff accept again; an already bound server just
// reports its path.
velto::Value::Object ControlSocket::startOnQueue() {
  {
    std::lock_guard guard(cutOffLock_);
    cutOffFlag_ = false;
  }
  if (bound_) return status("on", std::nullopt, bound_->path);
  std::string folder, path;
  // Each failure logs, closes whatever descriptors were opened so far and reports off with the
  // message and the path known at that point.
  auto fail = [&](const std::string& message) {
    velto::log::line(kTag, "the velto command's socket didn't start: " + message);
    closeDescriptors();
    return status("off", message, path);
  };
  try {
    std::string url = services::DocumentStore::url(kSocketName);
    size_t slash = url.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : url.substr(0, slash);
  } catch (const services::DocumentFolderError&) {
    return fail("Velto has no data folder.");
  }
  // For example, folder "/data" gives "/data/" followed by kSocketName; a root folder gets one
  // slash, not two.
  path = folder == "/" ? std::string("/") + kSocketName : folder + "/" + kSocketName;
  // Checked before the memcpy into sun_path below, which copies path.size() bytes.
  if (path.size() > kMaxSocketPath)
    return fail("The socket path is longer than " + std::to_string(kMaxSocketPath) + " bytes: " + path);
  auto [fd, problem] = PrivateFolder::openFolder(folder);
  if (fd < 0) return fail(problem ? *problem : "Couldn't open the data folder.");
  folderFd_ = fd;
  if (auto above = PrivateFolder::ancestorProblem(folderFd_)) return fail(*above);
  // Opened relative to the folder descriptor with O_NOFOLLOW, so a symlink under the lock file's
  // name isn't followed.
  lockFd_ = ::openat(folderFd_, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return fail("Couldn't open the socket's lock file (" + errorText(errno) + ").");
  // The nonblocking exclusive flock makes a second instance on the same folder fail instead of
  // waiting; the lock lasts while lockFd_ stays open.
  if (!PrivateFolder::onlyOwnerCanRead(lockFd_) || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
    return fail("Another Velto is serving this data folder, or its lock file isn't yours alone.");
  struct stat st;
  // A socket left by an earlier run is removed; anything else under that name is left and the
  // start fails.
  if (::fstatat(folderFd_, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and isn't a socket, so it was left alone.");
    ::unlinkat(folderFd_, kSocketName, 0);
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("Couldn't make a socket (" + errorText(errno) + ").");
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A umask of 0177 makes bind create the socket file readable and writable by the owner only;
  // errno is saved before umask puts the old mask back.
  mode_t previous = ::umask(0177);
  int bound = ::bind(listenFd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  int bindError = errno;
  ::umask(previous);
  if (bound != 0) return fail("Couldn't listen on " + path + " (" + errorText(bindError) + ").");
  if (::listen(listenFd_, kBacklog) != 0) return fail("Couldn't listen on " + path + " (" + errorText(errno) + ").");
  // After listen, the entry is looked up through the pinned folder and through the full path; both
  // must be the same socket inode, otherwise the path no longer leads to the socket just bound.
  struct stat entry;
  if (::fstatat(folderFd_, kSocketName, &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("Couldn't listen on " + path + " (" + errorText(errno) + ").");
  struct stat byPath;
  if (!S_ISSOCK(entry.st_mode) || ::lstat(path.c_str(), &byPath) != 0 || byPath.st_dev != entry.st_dev ||
      byPath.st_ino != entry.st_ino)
    return fail("The data folder " + folder + " changed while Velto was starting its socket, so it didn't start.");
  // The generation changes on each successful start, so identifying work and line callbacks begun
  // under an earlier start can tell they are stale.
  ++generation_;
  // Device and inode are kept so stop removes only this socket file, not one another process put
  // at the path.
  bound_ = Bound{path, entry.st_dev, entry.st_ino};
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  acceptSource_ = dispatch::Source::read(listenFd_, queue_, [weak] {
    if (auto self = weak.lock()) self->acceptAll();
  });
  int listening = listenFd_;
  // The listening descriptor is closed by the source's cancel handler; stopOnQueue only forgets
  // it.
  acceptSource_.setCancelHandler([listening] { ::close(listening); });
  return status("on", std::nullopt, path);
}

// Takes at most kAcceptsPerWake sockets per wake and ends early when accept has nothing more.
void ControlSocket::acceptAll() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    if (!bound_) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    struct ucred cred;
    socklen_t size = sizeof cred;
    // Only the same effective user may connect; any other socket is closed without a reply.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // Past the connection or identifying limit, the socket is closed without a reply.
    if (connections_.size() >= kMaxConnections || resolverJobs_ >= kMaxResolving) {
      ::close(fd);
      continue;
    }
    PeerToken token = ControlPeer::tokenOf(fd);
    if (!token.valid()) {
      ::close(fd);
      continue;
    }
    // Ids come from a counter, so none is reused while the server lives.
    int64_t id = ++nextConnection_;
    if (policy().sameUserIsEnough) {
      if (!open(id, fd, std::nullopt, std::nullopt)) ControlDoorbell::refuse(fd, ControlDoorbell::Outcome::full);
      continue;
    }
    // The descriptor waits in resolving_ until the result or the time limit takes it; whichever
    // runs first erases the entry, so the other finds nothing and leaves the descriptor alone.
    resolving_[id] = fd;
    ++resolverJobs_;
    std::weak_ptr<ControlSocket> weak = weak_from_this();
    int64_t generation = generation_;
    dispatch::Queue queue = queue_;
    // Resolving reads /proc and hashes the executable, so it runs off the server's queue; the
    // result comes back to queue_, where resolverJobs_ is decremented.
    dispatch::Queue::global(dispatch::QoS::userInitiated).async([weak, token, id, generation, queue] {
      ControlPeer peer = ControlPeer::resolve(token);
      queue.async([weak, peer, token, id, generation] {
        auto self = weak.lock();
        if (!self) return;
        --self->resolverJobs_;
        self->resolved(id, peer, token, generation);
      });
    });
    // After kIdentifyLimit seconds, a socket still waiting is refused with the full outcome.
    queue_.after(seconds(kIdentifyLimit), [weak, id] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->resolving_.find(id);
      if (it == self->resolving_.end()) return;
      int fd = it->second;
      self->resolving_.erase(it);
      velto::log::linef(kTag, velto::log::To::SystemLog, "gave up on identifying a program after %.0f s",
                        kIdentifyLimit);
      ControlDoorbell::refuse(fd, ControlDoorbell::Outcome::full);
    });
  }
}

// A result arriving after stop or from an earlier generation just closes the socket.
void ControlSocket::resolved(int64_t id, const ControlPeer& peer, const PeerToken& token, int64_t generation) {
  auto it = resolving_.find(id);
  if (it == resolving_.end()) return;
  int fd = it->second;
  resolving_.erase(it);
  if (!bound_ || generation != generation_) {
    ::close(fd);
    return;
  }
  double now = wallNow();
  auto store = approvalStore();
  std::vector<ControlApproval> approvals = store ? store->load(now) : std::vector<ControlApproval>{};
  ControlPeerVerdict verdict = policy().verdict(peer, approvals, now);
  switch (verdict.kind) {
    case ControlPeerVerdict::Kind::ask: {
      velto::log::line(kTag, "asking whether " + peer.name() + " (" + peer.signedBy() + ") may control Velto");
      std::optional<std::string> key;
      if (!verdict.key.empty()) key = verdict.key;
      // The doorbell takes over the descriptor and asks the user; an empty key is passed as no
      // key, so that answer can't be remembered.
      doorbell().ring(id, fd, peer, key, token);
      return;
    }
    case ControlPeerVerdict::Kind::velto:
    case ControlPeerVerdict::Kind::sameUser:
      if (!open(id, fd, std::nullopt, std::nullopt)) ControlDoorbell::refuse(fd, ControlDoorbell::Outcome::full);
      return;
    // The matching approval's end, if it has one, goes with the connection so it is checked again
    // once that time passes.
    case ControlPeerVerdict::Kind::approved: {
      std::optional<double> until;
      for (const ControlApproval& a : approvals) {
        if (a.key == verdict.key) {
          until = a.until;
          break;
        }
      }
      if (!open(id, fd, verdict.key, until)) ControlDoorbell::refuse(fd, ControlDoorbell::Outcome::full);
      return;
    }
  }
}

bool ControlSocket::open(int64_t id, int fd, const std::optional<std::string>& key,
                         const std::optional<double>& until) {
  // On false the descriptor stays with the caller, which refuses it.
  if (!bound_ || cutOffSet() || connections_.size() >= kMaxConnections) return false;
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  int64_t generation = generation_;
  ControlConnection::Callbacks callbacks;
  // Each line is checked against the approval before it reaches the sink and carries the
  // generation the connection was opened under; without a sink or approval the line is dropped.
  callbacks.onLine = [weak, generation](ControlConnection& connection, std::string line) {
    auto self = weak.lock();
    if (!self || !self->stillApproved(connection) || !self->sink_) return;
    velto::Value::Object payload;
    payload.set("connection", connection.id());
    payload.set("generation", generation);
    payload.set("line", std::move(line));
    self->emit("onRequest", std::move(payload));
  };
  callbacks.onClose = [weak](ControlConnection& connection) {
    auto self = weak.lock();
    if (!self) return;
    int64_t id = connection.id();
    auto it = self->connections_.find(id);
    // A close from a connection that isn't the one stored under its id is ignored.
    if (it == self->connections_.end() || it->second.get() != &connection) return;
    // keep holds the connection alive while its map entry is erased from inside its own callback.
    auto keep = it->second;
    self->connections_.erase(it);
    self->approvalKeys_.erase(id);
    self->approvedUntil_.erase(id);
    // When onPeerFinished already sent onClose for this id, none is sent again.
    bool announced = self->peerFinished_.erase(id) > 0;
    if (!announced) {
      velto::Value::Object payload;
      payload.set("connection", id);
      self->emit("onClose", std::move(payload));
    }
  };
  // Tickets of replies written whole are passed on to the sink.
  callbacks.onWritten = [weak](const std::vector<int64_t>& tickets) {
    auto self = weak.lock();
    if (!self) return;
    velto::Value::Array list;
    for (int64_t t : tickets) list.push_back(t);
    velto::Value::Object payload;
    payload.set("tickets", velto::Value(std::move(list)));
    self->emit("onWritten", std::move(payload));
  };
  callbacks.onPeerFinished = [weak](ControlConnection& connection) {
    auto self = weak.lock();
    if (!self) return;
    int64_t id = connection.id();
    if (!self->connections_.count(id)) return;
    // The set limits onClose to one per connection, whether it is sent here or on close.
    if (!self->peerFinished_.insert(id).second) return;
    velto::Value::Object payload;
    payload.set("connection", id);
    self->emit("onClose", std::move(payload));
  };
  // Asked before writing: once cut off, the connection is retired and nothing more is written.
  callbacks.mayWrite = [weak](ControlConnection& connection) {
    auto self = weak.lock();
    if (!self) return false;
    if (self->cutOffSet()) {
      connection.retire();
      return false;
    }
    return self->stillApproved(connection);
  };
  auto connection = ControlConnection::make(id, fd, queue_, std::move(callbacks));
  connections_[id] = connection;
  if (key) {
    approvalKeys_[id] = *key;
    // Only an approval with an end gets a timer.
    if (until) {
      approvedUntil_[id] = *until;
      expire(*key, *until);
    }
  }
  connection->open();
  return true;
}

// True without a store lookup when there is no recorded end or the end is still ahead. Past it,
// the store is read again in case the approval was renewed: with end 100, now 150 and a stored end
// of 1900, approvedUntil_ becomes 1900 and the connection stays; a stored approval without end
// drops the deadline. No store or no live match retires the connection.
bool ControlSocket::stillApproved(ControlConnection& connection) {
  int64_t id = connection.id();
  auto end = approvedUntil_.find(id);
  double now = wallNow();
  if (end == approvedUntil_.end() || end->second > now) return true;
  auto key = approvalKeys_.find(id);
  if (key == approvalKeys_.end()) return true;
  auto store = approvalStore();
  if (!store) {
    connection.retire();
    return false;
  }
  for (const ControlApproval& a : store->load(now)) {
    if (a.key != key->second || (a.until && *a.until <= now)) continue;
    if (a.until) {
      approvedUntil_[id] = *a.until;
    } else {
      approvedUntil_.erase(id);
    }
    return true;
  }
  connection.retire();
  return false;
}

// Refuses a cut-off or stopped server, a peer that finished, or an unknown id, then checks the
// approval.
bool ControlSocket::admits(int64_t id) {
  if (cutOffSet() || !bound_ || peerFinished_.count(id)) return false;
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  auto keep = it->second;
  return stillApproved(*keep);
}

// One timer per key, shared by every connection opened with it; the shared flag lets stopOnQueue
// turn pending timers into no-ops.
void ControlSocket::expire(const std::string& key, double until) {
  if (expiries_.count(key)) return;
  auto live = std::make_shared<bool>(true);
  expiries_[key] = live;
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.after(seconds(until - wallNow()), [weak, live, key] {
    if (!*live) return;
    if (auto self = weak.lock()) self->expired(key);
  });
}

// When the timer fires the store decides, going by the first approval with this key: without an
// end nothing lapses, with an end still ahead the timer is set again; otherwise, including no
// store or no such approval, every connection with the key is retired.
void ControlSocket::expired(const std::string& key) {
  expiries_.erase(key);
  double now = wallNow();
  if (auto store = approvalStore()) {
    for (const ControlApproval& a : store->load(now)) {
      if (a.key != key) continue;
      if (!a.until) return;
      if (*a.until > now) {
        expire(key, *a.until);
        return;
      }
    }
  }
  // The connections are gathered before any is retired, so the loop over approvalKeys_ finishes
  // before retire runs.
  std::vector<std::shared_ptr<ControlConnection>> ending;
  for (const auto& [id, k] : approvalKeys_)
    if (k == key) {
      auto it = connections_.find(id);
      if (it != connections_.end()) ending.push_back(it->second);
    }
  for (auto& c : ending) c->retire();
}

// bound_ is cleared first, so accepts, results and open calls that run from here on see a stopped
// server; the connections are retired from a copy of the map.
void ControlSocket::stopOnQueue() {
  if (!bound_) return;
  Bound was = *bound_;
  bound_.reset();
  auto open = connections_;
  for (auto& [id, c] : open) c->retire();
  connections_.clear();
  peerFinished_.clear();
  approvalKeys_.clear();
  approvedUntil_.clear();
  // Pending expiry timers see false and do nothing.
  for (auto& [key, live] : expiries_) *live = false;
  expiries_.clear();
  // Sockets still being identified are closed; a late result finds its id gone.
  for (auto& [id, fd] : resolving_) ::close(fd);
  resolving_.clear();
  if (doorbell_) doorbell_->stop();
  if (acceptSource_) {
    acceptSource_.cancel();
    acceptSource_ = dispatch::Source();
  }
  listenFd_ = -1;
  struct stat st;
  // Removes the socket file only when it is still the inode this start bound.
  if (folderFd_ >= 0 && ::fstatat(folderFd_, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == was.dev && st.st_ino == was.ino)
    ::unlinkat(folderFd_, kSocketName, 0);
  closeQuietly(lockFd_);
  closeQuietly(folderFd_);
}

void ControlSocket::start(Completion completion) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, completion] {
    auto self = weak.lock();
    if (!self) return;
    auto s = self->startOnQueue();
    if (completion) completion(std::move(s));
  });
}

void ControlSocket::stop(std::function<void()> completion) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, completion] {
    if (auto self = weak.lock()) self->stopOnQueue();
    if (completion) completion();
  });
}

// Framed on the caller's thread; on the queue the reply goes only to an open, still approved
// connection, and otherwise a positive ticket is reported written at once, so each such ticket
// still gets an onWritten.
void ControlSocket::reply(int64_t connection, const std::string& line, int64_t ticket) {
  std::string data = framed(line);
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, connection, data = std::move(data), ticket]() mutable {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->connections_.find(connection);
    if (!self->cutOffSet() && it != self->connections_.end()) {
      auto keep = it->second;
      if (self->stillApproved(*keep)) {
        keep->reply(std::move(data), ticket);
        return;
      }
    }
    if (ticket >= 1 && self->sink_) {
      velto::Value::Object payload;
      payload.set("tickets", velto::Value(velto::Value::Array{velto::Value(ticket)}));
      self->emit("onWritten", std::move(payload));
    }
  });
}

// The flag is set at once under the lock, so open and mayWrite refuse from then on even before the
// queued retiring runs; the queued step does nothing if a start cleared the flag meanwhile.
bool ControlSocket::cutOff() {
  {
    std::lock_guard guard(cutOffLock_);
    cutOffFlag_ = true;
  }
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self || !self->cutOffSet()) return;
    auto open = self->connections_;
    for (auto& [id, c] : open) c->retire();
  });
  return true;
}

// A line starting with {"decide": is queued as a kept line that is never dropped; any other line
// is an event that may be dropped under pressure. Connections that are closed, finishing a line or
// draining get nothing.
void ControlSocket::broadcast(const std::vector<int64_t>& ids, const std::string& line) {
  std::string data = framed(line);
  bool decide = data.rfind(kDecidePrefix, 0) == 0;
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, ids, data = std::move(data), decide] {
    auto self = weak.lock();
    if (!self) return;
    for (int64_t id : ids) {
      auto it = self->connections_.find(id);
      if (it == self->connections_.end()) continue;
      auto c = it->second;
      if (!self->stillApproved(*c)) continue;
      if (c->closed() || c->finishingLine() || c->draining()) continue;
      if (decide) {
        // A decide line longer than a line may be is skipped; one the budget can't hold ends the
        // connection, because it can't be dropped to make room.
        if (data.size() > kMaxLineBytes) continue;
        if (!c->output().addKept(data, ControlOutput::Kind::kept, 0)) {
          c->retire();
          continue;
        }
      } else {
        c->output().addEvent(data);
      }
      // Writing is started only when no write is already armed.
      if (!c->writeArmed()) c->flush();
    }
  });
}

// Admission is checked on the queue before anything else, and again before and after the endpoint
// is read; a connection no longer let in gets the "left" problem.
void ControlSocket::devtoolsEndpoint(int64_t connection, Completion completion) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  auto left = [] {
    velto::Value::Object d;
    d.set("problem", "left");
    return d;
  };
  queue_.async([weak, connection, completion, left] {
    auto self = weak.lock();
    if (!self) return;
    if (!self->admits(connection)) {
      completion(left());
      return;
    }
    // Answering runs on the server's queue, asking again whether the connection is still let in
    // before and after the endpoint is read.
    auto answer = [weak, connection, completion, left](std::function<DevtoolsEndpoint::Read()> read) {
      auto self = weak.lock();
      if (!self) return;
      self->queue_.async([weak, connection, completion, left, read] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->admits(connection)) {
          completion(left());
          return;
        }
        DevtoolsEndpoint::Read result = read();
        if (!self->admits(connection)) {
          completion(left());
          return;
        }
        completion(DevtoolsEndpoint::answer(result));
      });
    };
    // Host calls are made on the main queue: the secret-reply call is tried first, and the
    // vc_cli_control call serves as the fallback when it is missing or brings no reply.
    dispatch::Queue::main().async([answer] {
      ControlHost host = ControlHost::current();
      auto fallback = [answer, host] {
        if (!host.call) {
          answer([] { return DevtoolsEndpoint::Read(DevtoolsEndpoint::Problem::off); });
          return;
        }
        host.call("vc_cli_control", "", "{}", [answer](std::string text) {
          auto parsed = velto::parseJSON(text, velto::JSONTop::ObjectOrArray);
          velto::Value::Object status = parsed && parsed->isObject() ? parsed->asObject() : velto::Value::Object{};
          answer([status] { return DevtoolsEndpoint::read(status, static_cast<int32_t>(::getpid())); });
        });
      };
      if (!host.callForSecretReply) {
        fallback();
        return;
      }
      host.callForSecretReply(DevtoolsEndpoint::kEngineCall, "", 5,
                              [answer, fallback](std::optional<velto::Value::Object> reply) {
                                if (!reply) {
                                  dispatch::Queue::main().async(fallback);
                                  return;
                                }
                                auto record = DevtoolsEndpoint::read(*reply);
                                answer([record] { return record; });
                              });
    });
  });
}

// An answer name with no outcome fails at once without touching the doorbell.
void ControlSocket::answerPeer(int64_t ask, const std::string& answer, std::function<void(bool)> completion) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, ask, answer, completion] {
    auto self = weak.lock();
    if (!self) return;
    auto outcome = ControlDoorbell::outcomeNamed(answer);
    if (!outcome) {
      completion(false);
      return;
    }
    auto store = self->approvalStore();
    completion(self->doorbell().answer(ask, *outcome, store.get()));
  });
}

// "doorbell" tells whether peers are asked at all, which is false when the same user is enough.
void ControlSocket::approvals(Completion completion) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, completion] {
    auto self = weak.lock();
    if (!self) return;
    velto::Value::Object out;
    auto store = self->approvalStore();
    if (!store) {
      out.set("approvals", velto::Value::array());
      out.set("problem", "Velto has no data folder.");
      completion(std::move(out));
      return;
    }
    velto::Value::Array list;
    for (const ControlApproval& a : store->load(wallNow())) list.push_back(velto::Value(a.dictionary()));
    out.set("approvals", velto::Value(std::move(list)));
    out.set("doorbell", !self->policy().sameUserIsEnough);
    if (store->problem()) out.set("problem", *store->problem());
    completion(std::move(out));
  });
}

// Connections using the key are retired whether or not the store held it; the completion reports
// only the store's answer.
void ControlSocket::revokeApproval(const std::string& key, std::function<void(bool)> completion) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, key, completion] {
    auto self = weak.lock();
    if (!self) return;
    auto store = self->approvalStore();
    bool revoked = store && store->revoke(key, wallNow());
    std::vector<std::shared_ptr<ControlConnection>> ending;
    for (const auto& [id, k] : self->approvalKeys_)
      if (k == key) {
        auto it = self->connections_.find(id);
        if (it != self->connections_.end()) ending.push_back(it->second);
      }
    for (auto& c : ending) c->retire();
    completion(revoked);
  });
}

// Runs synchronously, so the sink is set before attach returns; a new owner stops the doorbell's
// asks made for the previous one. The quit observer is added once and stops the server
// synchronously on the queue at termination.
void ControlSocket::attach(const void* owner, Send send) {
  queue_.sync([&] {
    if (sink_ && sink_->owner != owner && doorbell_) doorbell_->stop();
    sink_ = Sink{owner, std::move(send)};
  });
  if (!quitObserver_) {
    std::weak_ptr<ControlSocket> weak = weak_from_this();
    quitObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSApplicationWillTerminateNotification, nullptr, [weak](const auto&) {
          auto self = weak.lock();
          if (!self) return;
          self->queue_.sync([&] { self->stopOnQueue(); });
        });
  }
}

// Only the owner that attached can detach; detaching drops the sink and stops the server.
void ControlSocket::detach(const void* owner) {
  std::weak_ptr<ControlSocket> weak = weak_from_this();
  queue_.async([weak, owner] {
    auto self = weak.lock();
    if (!self || !self->sink_ || self->sink_->owner != owner) return;
    self->sink_.reset();
    self->stopOnQueue();
  });
}

}  // namespace control
