/*
 * Sends small JSON notifications between the processes of one user over Unix datagram sockets in a
 * shared folder. Each centre with observers binds its own socket there, named from the process id
 * and a counter. A read source on the main queue drains that socket, keeps only datagrams whose
 * kernel-attached credentials carry this user's uid, parses them and calls the matching observers.
 * Posting lists every socket file in the folder, sends one datagram to each and deletes sockets
 * that nobody is bound to. The folder check runs once, and a failure disables both sending and
 * receiving; `mutex` guards the entries, the socket and that check.
 */
#include "platform/foundation/distributed_notification_center.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"

namespace foundation {
namespace {

constexpr const char* kSocketSuffix = ".sock";
// The counter is process-wide, so two centres in one process on the same folder still bind
// distinct paths such as "1234-0.sock" and "1234-1.sock".
std::atomic<uint64_t> gSocketCounter{0};

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// sun_path must hold the path plus its terminating NUL, so a path of exactly sizeof sun_path
// characters is rejected rather than cut short.
bool fillAddress(const std::string& path, struct sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A private folder: ours, a real folder (not a link), closed to group and others.
bool preparePrivateFolder(const std::string& folder) {
  // EEXIST is accepted here because the checks below decide whether an existing folder may be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  // lstat does not follow links, so a symbolic link in place of the folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0) return false;
  // Any group or other permission bit refuses the folder: mode 0755 leaves 055 after the mask and
  // fails.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

struct DistributedNotificationCenter::Impl : std::enable_shared_from_this<Impl> {
  struct Entry {
    ObserverToken token = 0;
    std::string name;
    Observer observer;
    bool removed = false;
  };

  std::string folder;
  std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;
  ObserverToken nextToken = 1;
  bool folderChecked = false;
  bool folderUsable = false;
  // socketFD is -1 whenever this centre is not listening; receive reads it under the mutex to
  // decide whether to go on.
  int socketFD = -1;
  std::string socketPath;
  dispatch::Source source;

  // The check and its log line happen once per centre; later calls return the cached result, so a
  // folder fixed afterwards stays refused.
  bool usable() {  // mutex held
    if (!folderChecked) {
      folderChecked = true;
      folderUsable = preparePrivateFolder(folder);
      if (!folderUsable) velto::log::line("[velto] ", "distributed notifications: refusing folder " + folder);
    }
    return folderUsable;
  }

  void listen() {  // mutex held
    // listen is called on every addObserver and returns at once after a socket is bound.
    if (socketFD >= 0 || !usable()) return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    std::string path = folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(gSocketCounter++) + kSocketSuffix;
    struct sockaddr_un address;
    ::unlink(path.c_str());
    if (!fillAddress(path, address) ||
        ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return;
    }
    socketFD = fd;
    socketPath = path;
    // The source holds only a weak reference, so it does not keep Impl alive, and a read event
    // after destruction does nothing.
    std::weak_ptr<Impl> weak = shared_from_this();
    source = dispatch::Source::read(fd, dispatch::Queue::main(), [weak] {
      if (auto self = weak.lock()) self->receive();
    });
    // The descriptor is closed in the cancel handler, not by stopListening.
    source.setCancelHandler([fd] { ::close(fd); });
  }

  void stopListening() {  // mutex held
    if (socketFD < 0) return;
    // Cancelling leaves the close to the cancel handler; unlinking the path stops posters from
    // finding this socket.
    source.cancel();
    source = dispatch::Source();
    ::unlink(socketPath.c_str());
    socketFD = -1;
    socketPath.clear();
  }

  void receive() {
    // socketFD is copied under the lock and the socket is read without it, so observers called
    // from deliver can take the mutex.
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fd = socketFD;
    }
    if (fd < 0) return;
    // The buffer is one byte larger than the limit, so a bigger datagram comes back marked
    // MSG_TRUNC and is skipped rather than parsed in part.
    std::vector<char> buffer(kMaxMessageBytes + 1);
    // The loop runs until recvmsg fails, so one read event drains every datagram queued so far.
    for (;;) {
      struct iovec part = {buffer.data(), buffer.size()};
      // There is room for exactly one credentials message; anything more sets MSG_CTRUNC and the
      // datagram is dropped.
      alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
      struct msghdr message = {};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN: drained
      }
      if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) continue;
      // A datagram without a credentials message counts as foreign and is dropped too.
      bool fromUs = false;
      for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
          struct ucred credentials;
          std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
          fromUs = credentials.uid == ::getuid();
        }
      }
      if (!fromUs) continue;  // another user's process: never delivered
      auto parsed = velto::parseJSON(std::string_view(buffer.data(), static_cast<size_t>(n)), velto::JSONTop::ObjectOrArray);
      if (!parsed.ok() || !parsed->isObject()) continue;
      const velto::Value* name = parsed->find("name");
      if (!name || !name->isString()) continue;
      // Only an object with a string "name" gets here; userInfo is whatever operator[] yields for
      // the "userInfo" member.
      deliver(name->asString(), (*parsed)["userInfo"]);
    }
  }

  void deliver(const std::string& name, const velto::Value& userInfo) {
    // Matches are copied under the lock and called after it is released, so an observer may add or
    // remove observers. The removed flag, checked again before each call, skips an observer that
    // an earlier one removed during the same delivery. An empty name matches every notification.
    std::vector<std::shared_ptr<Entry>> matching;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& entry : entries) {
        if (entry->name.empty() || entry->name == name) matching.push_back(entry);
      }
    }
    for (const auto& entry : matching) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (entry->removed) continue;
      }
      entry->observer(name, userInfo);
    }
  }
};

std::string DistributedNotificationCenter::defaultFolder() {
  std::optional<std::string> runtime = ProcessInfo::processInfo().environmentValue("XDG_RUNTIME_DIR");
  // The runtime folder is used only if it is absolute, is a directory and is owned by this user.
  // Otherwise the fallback in /tmp carries the uid, so users do not share a folder.
  if (runtime && !runtime->empty() && runtime->front() == '/') {
    struct stat info;
    if (::stat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
      return *runtime + "/velto-notifications";
    }
  }
  return "/tmp/velto-notifications-" + std::to_string(::getuid());
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // The centre is created on the first call and never destroyed, so the reference stays valid
  // until the process exits.
  static DistributedNotificationCenter* center = new DistributedNotificationCenter(defaultFolder());
  return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::string folder) : impl_(std::make_shared<Impl>()) {
  impl_->folder = std::move(folder);
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  // Marking entries removed makes a receive that is already running, which holds its own reference
  // to Impl, skip them.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stopListening();
  for (auto& entry : impl_->entries) entry->removed = true;
  impl_->entries.clear();
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::addObserver(std::string name,
                                                                                        Observer observer) {
  auto entry = std::make_shared<Impl::Entry>();
  entry->name = std::move(name);
  entry->observer = std::move(observer);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Tokens start at 1 and only grow, so 0 is never returned.
  entry->token = impl_->nextToken++;
  impl_->entries.push_back(entry);
  // listen gives no sign of failure (a refused folder, a socket error or a bind error); the
  // observer is kept and its token returned either way.
  impl_->listen();
  return entry->token;
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& entries = impl_->entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->token == token; });
  // An unknown or already removed token is ignored.
  if (it == entries.end()) return;
  (*it)->removed = true;
  entries.erase(it);
  // When the last observer goes, the socket is unbound and deleted; the next addObserver binds a
  // new one.
  if (entries.empty()) impl_->stopListening();
}

bool DistributedNotificationCenter::post(const std::string& name, const velto::Value& userInfo) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->usable()) return false;
  }
  velto::Value::Object message{{"name", velto::Value(name)}, {"userInfo", userInfo}};
  std::string text = velto::JSONText(velto::Value(std::move(message)));
  // The limit applies to the whole JSON text, so a user info near kMaxMessageBytes is refused once
  // the name and wrapping are added. A text equal to "null" is not sent either.
  if (text.size() > kMaxMessageBytes || text == "null") return false;

  DIR* dir = ::opendir(impl_->folder.c_str());
  if (!dir) return false;
  std::vector<std::string> targets;
  while (struct dirent* item = ::readdir(dir)) {
    std::string entryName = item->d_name;
    // Every file ending in ".sock" is a target, this process's own sockets included, which is how
    // a process's own posts come back to it.
    if (endsWith(entryName, kSocketSuffix)) targets.push_back(impl_->folder + "/" + entryName);
  }
  ::closedir(dir);

  // One unbound, non-blocking socket does all the sending; MSG_NOSIGNAL keeps a failed send from
  // raising SIGPIPE.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  for (const std::string& target : targets) {
    struct sockaddr_un address;
    if (!fillAddress(target, address)) continue;
    ssize_t sent = ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                            reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    if (sent < 0 && errno == ECONNREFUSED) {
      // Nobody listens any more: the process that bound it ended without cleaning up.
      struct stat info;
      // The file is deleted only if it is still a socket owned by this user, so no other kind of
      // entry in the folder is removed this way.
      if (::lstat(target.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid()) {
        ::unlink(target.c_str());
      }
    }
    // A full receiver (EAGAIN) misses this one notification; the poster never blocks.
  }
  ::close(fd);
  // The result is true once sends were attempted: failed sends, or no listeners at all, still
  // count as success.
  return true;
}

const std::string& DistributedNotificationCenter::folder() const { return impl_->folder; }

}  // namespace foundation
