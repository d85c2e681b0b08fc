/*
 * Keeps one running instance per data folder: a launch opens the private instance folder, then
 * tries an exclusive flock on its lock file. The winner replaces any stale socket, listens on a
 * fresh one and serves each connection on a serial queue, reading one newline-ended JSON line of
 * links and handing them to the application on the main queue before replying "ok". A loser
 * connects, sends its links and waits for that reply. A missing or silent socket is retried every
 * 50 ms until the patience runs out, while a socket that fails the ownership checks ends the
 * launch at once.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "platform/appkit/application.h"
#include "platform/foundation/dispatch.h"

namespace velto_host {
namespace {

using namespace std::chrono_literals;
using velto::Value;

// What one message may carry, and how long a peer may take over it.
constexpr size_t kMessageLimit = 1 << 20;
// Bounds how long an accepted connection may stay open before it is dropped, and the send and
// receive timeouts of a later launch's socket.
constexpr auto kPeerTime = 5s;
// With the default patience of 10 seconds this allows about 200 attempts.
constexpr auto kRetryEvery = 50ms;

std::string errorText(int error) { return std::strerror(error); }

// The name below an open folder as a path that resolves through that descriptor, so the socket
// is always the one in the folder that was checked, and short enough for a socket address.
std::string below(int folder, const char* name) { return "/proc/self/fd/" + std::to_string(folder) + "/" + name; }

// Returns false when the path and its terminating NUL don't fit in sun_path, since the copy
// includes the NUL.
bool addressOf(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Compares the effective uid the kernel recorded for the other end of the connection with ours; a
// failed query counts as another user.
bool peerIsOurUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// The private folder beside the data: made with mode 0700 when missing; refused when it is a
// link, not a folder, or someone else's.
int openInstanceFolder(const std::string& dataFolder, std::string& why) {
  int data = ::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (data < 0) {
    why = "can't open the data folder: " + errorText(errno);
    return -1;
  }
  // An existing entry is accepted here; whether it is a private folder of ours is checked once it
  // is opened.
  if (::mkdirat(data, kInstanceFolder, 0700) != 0 && errno != EEXIST) {
    why = "can't make \"" + std::string(kInstanceFolder) + "\" in the data folder: " + errorText(errno);
    ::close(data);
    return -1;
  }
  // O_NOFOLLOW makes a link fail with ELOOP and O_DIRECTORY makes a non-folder fail with ENOTDIR;
  // the message below tells these apart from other errors, using errno saved before close.
  int folder = ::openat(data, kInstanceFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int openError = errno;
  ::close(data);
  if (folder < 0) {
    why = "\"" + std::string(kInstanceFolder) + "\" in the data folder " +
          (openError == ELOOP || openError == ENOTDIR ? std::string("is a symbolic link or not a folder")
                                                      : "can't be opened: " + errorText(openError));
    return -1;
  }
  struct stat st {};
  if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid()) {
    why = "\"" + std::string(kInstanceFolder) + "\" in the data folder belongs to another user";
    ::close(folder);
    return -1;
  }
  // Group or other bits on our own folder are removed rather than refused; for example, mode 0755
  // becomes 0700.
  if ((st.st_mode & 077) != 0 && ::fchmod(folder, 0700) != 0) {
    why = "\"" + std::string(kInstanceFolder) + "\" in the data folder can't be made private: " + errorText(errno);
    ::close(folder);
    return -1;
  }
  return folder;
}

// The lock held by the running instance; -1 when another process holds it.
int takeLock(int folder, std::string& why) {
  // Returns the lock descriptor, -1 when another process holds the lock, or -2 with why on any
  // other failure; KeepOneInstance branches on exactly these three.
  int lock = ::openat(folder, kInstanceLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 && errno == ELOOP) {
    // Only our user can write the private folder; a link there is dropped, never followed.
    ::unlinkat(folder, kInstanceLock, 0);
    lock = ::openat(folder, kInstanceLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (lock < 0) {
    why = "can't open the instance lock: " + errorText(errno);
    return -2;
  }
  // The flock belongs to this open descriptor and ends when the descriptor is closed or the
  // process exits, so a lock file left by an instance that ended never blocks a new one.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(lock);
    if (error == EWOULDBLOCK) return -1;
    why = "can't take the instance lock: " + errorText(error);
    return -2;
  }
  return lock;
}

// ---- the running instance's side

struct Connection {
  int fd = -1;
  std::string received;
  // Watches fd on the instance queue and is cancelled once the connection is finished.
  dispatch::Source source;
  // Set by drop or deliver, so fd is closed only once and later reads or the deadline do nothing.
  bool done = false;
};

const dispatch::Queue& instanceQueue() {
  // A serial queue: reads, accepts and deadlines never run at the same time, so Connection needs
  // no lock.
  static const dispatch::Queue queue = dispatch::Queue::serial("velto.instance");
  return queue;
}

void drop(const std::shared_ptr<Connection>& connection) {
  if (connection->done) return;
  connection->done = true;
  connection->source.cancel();
  ::close(connection->fd);
}

// The links of one message; none when it isn't {"urls": [text, ...]}.
std::optional<std::vector<std::string>> linksOf(const std::string& line) {
  // A parse failure, a top level that isn't an object, or a missing urls array gives no links, and
  // the connection is dropped without a reply. Entries that aren't non-empty strings are skipped,
  // so {"urls": []} yields an empty list.
  auto parsed = velto::parseJSON(line, velto::JSONTop::ObjectOrArray);
  if (!parsed.ok() || !parsed.value().isObject()) return std::nullopt;
  auto urls = velto::readArray(parsed.value(), "urls");
  if (!urls.ok()) return std::nullopt;
  std::vector<std::string> links;
  for (const Value& url : urls.value())
    if (url.isString() && !url.asString().empty()) links.push_back(url.asString());
  return links;
}

void deliver(const std::shared_ptr<Connection>& connection, std::vector<std::string> links) {
  // Marks the connection done without closing fd; the main-queue block writes the reply after
  // handing over the links, and then closes fd.
  connection->done = true;
  connection->source.cancel();
  int fd = connection->fd;
  dispatch::Queue::main().async([fd, links = std::move(links)] {
    auto& app = appkit::NSApplication::shared();
    // A launch without links asks the running one to come forward, as reopening the app does.
    if (links.empty()) app.reopen();
    else app.openURLs(links);
    // sizeof counts the terminating NUL, hence the -1, so exactly the 3 bytes "ok\n" are sent.
    // MSG_DONTWAIT keeps the main queue from blocking on a slow peer.
    static const char ok[] = "ok\n";
    (void)::send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
  });
}

void readFrom(const std::shared_ptr<Connection>& connection) {
  if (connection->done) return;
  char chunk[4096];
  for (;;) {
    // Drains what is available now; EAGAIN ends this round, and the read source calls again when
    // more data arrives.
    ssize_t got = ::recv(connection->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      connection->received.append(chunk, static_cast<size_t>(got));
      // Only the first line counts; anything after its newline is ignored.
      if (size_t end = connection->received.find('\n'); end != std::string::npos) {
        auto links = linksOf(connection->received.substr(0, end));
        if (!links) return drop(connection);
        return deliver(connection, std::move(*links));
      }
      if (connection->received.size() > kMessageLimit) return drop(connection);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0 && errno == EINTR) continue;
    return drop(connection);  // the peer went before saying all of it
  }
}

void accept(int listener) {
  for (;;) {
    // The listener is non-blocking, so the loop takes every pending connection and returns on
    // EAGAIN or any other failure.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peerIsOurUser(fd)) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::weak_ptr<Connection> weak = connection;
    connection->source = dispatch::Source::read(fd, instanceQueue(), [weak] {
      if (auto held = weak.lock()) readFrom(held);
    });
    // The source's handler holds the connection only weakly; the deadline keeps it until then.
    instanceQueue().after(kPeerTime, [connection] { drop(connection); });
  }
}

// Listens for later launches from now on; false (with why) when the socket can't be made.
bool listenBeside(int folder, std::string& why) {
  // The lock is already held, so any socket file here was left by an instance that ended.
  if (::unlinkat(folder, kInstanceSocket, 0) != 0 && errno != ENOENT) {
    why = "can't remove the socket an earlier instance left: " + errorText(errno);
    return false;
  }
  sockaddr_un address;
  // The address goes through the folder descriptor's /proc path, for example
  // "/proc/self/fd/7/socket", which stays short however long the data folder's path is.
  if (!addressOf(below(folder, kInstanceSocket), address)) {
    why = "the socket's path is too long";
    return false;
  }
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The socket is narrowed to 0600 before listen, so the file later launches check is already
  // private.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::fchmodat(folder, kInstanceSocket, 0600, 0) != 0 || ::listen(listener, 16) != 0) {
    why = "can't listen on the instance socket: " + errorText(errno);
    if (listener >= 0) ::close(listener);
    return false;
  }
  // Allocated once and never freed, so the listener's source lasts for the rest of the process.
  static dispatch::Source* source = new dispatch::Source();
  *source = dispatch::Source::read(listener, instanceQueue(), [listener] { accept(listener); });
  return true;
}

// ---- a later launch's side

enum class HandOff { delivered, notYet, refused };

// Checks the socket file itself before connecting: ours, private, a socket and no link.
bool socketLooksOurs(int folder, std::string& why, bool& missing) {
  struct stat st {};
  missing = false;
  // AT_SYMLINK_NOFOLLOW describes a link itself, not its target, so S_ISLNK below can catch it.
  if (::fstatat(folder, kInstanceSocket, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    missing = errno == ENOENT;
    why = "the instance socket can't be read: " + errorText(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) why = "the instance socket is a symbolic link";
  else if (!S_ISSOCK(st.st_mode)) why = "the instance socket isn't a socket";
  else if (st.st_uid != ::geteuid()) why = "the instance socket belongs to another user";
  else if ((st.st_mode & 077) != 0) why = "the instance socket isn't private";
  else return true;
  return false;
}

HandOff handOff(int folder, const std::vector<std::string>& links, std::string& why) {
  bool missing = false;
  // A missing socket may mean the running instance is still starting, so it is retried; any other
  // failed check ends the launch.
  if (!socketLooksOurs(folder, why, missing)) return missing ? HandOff::notYet : HandOff::refused;
  sockaddr_un address;
  if (!addressOf(below(folder, kInstanceSocket), address)) {
    why = "the socket's path is too long";
    return HandOff::refused;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = "can't make a socket: " + errorText(errno);
    return HandOff::refused;
  }
  std::unique_ptr<int, void (*)(int*)> closing(&fd, [](int* held) { ::close(*held); });
  // Five seconds bound each send and receive, so a hung instance can't stall the launch without
  // end.
  timeval wait{static_cast<time_t>(std::chrono::seconds(kPeerTime).count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  // A failed connect is retried, because the socket may have been left by an instance that ended,
  // and then the next takeLock wins.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = "the running instance doesn't answer: " + errorText(errno);
    return HandOff::notYet;
  }
  // Checked again on the connection, because the file's owner doesn't prove who is listening on
  // it.
  if (!peerIsOurUser(fd)) {
    why = "the instance socket's peer runs as another user";
    return HandOff::refused;
  }
  Value::Array urls;
  for (const std::string& link : links) urls.emplace_back(link);
  std::string message = velto::JSONText(Value(Value::Object{{"urls", Value(std::move(urls))}})) + "\n";
  for (size_t sent = 0; sent < message.size();) {
    ssize_t wrote = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      why = "the running instance went away: " + errorText(errno);
      return HandOff::notYet;
    }
    sent += static_cast<size_t>(wrote);
  }
  std::string reply;
  char chunk[16];
  // Reads until the first newline or about 64 bytes; only exactly "ok\n" counts as delivered.
  while (reply.find('\n') == std::string::npos && reply.size() < 64) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      why = "the running instance went away before taking the links";
      return HandOff::notYet;
    }
    reply.append(chunk, static_cast<size_t>(got));
  }
  if (reply != "ok\n") {
    why = "the running instance answered something else";
    return HandOff::notYet;
  }
  return HandOff::delivered;
}

InstanceCheck said(std::optional<int> status, std::string message) {
  velto::log::line("[veltocore] ", message, velto::log::To::SystemLogAndStderr);
  return {status, std::move(message)};
}

}  // namespace

InstanceCheck KeepOneInstance(const std::string& dataFolder, const std::vector<std::string>& links, double patience) {
  std::string why;
  // A folder that can't be prepared leaves the launch unguarded: there is no exit status, so it
  // runs as usual.
  int folder = openInstanceFolder(dataFolder, why);
  if (folder < 0) return said(std::nullopt, "one instance per data folder isn't kept: " + why);
  // patience is in seconds; 10.0 sets the deadline ten seconds from now.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
  for (;;) {
    int lock = takeLock(folder, why);
    if (lock == -2) {
      ::close(folder);
      return said(std::nullopt, "one instance per data folder isn't kept: " + why);
    }
    if (lock >= 0) {
      // The lock and the folder stay open for the life of the process.
      if (!listenBeside(folder, why)) return said(std::nullopt, "later launches can't reach this one: " + why);
      return {};
    }
    switch (handOff(folder, links, why)) {
      case HandOff::delivered:
        ::close(folder);
        return {0, ""};
      case HandOff::refused:
        ::close(folder);
        return said(1, "another instance holds this data folder, and it can't be reached safely: " + why);
      case HandOff::notYet:
        break;
    }
    // The deadline is checked only after an attempt, so even a patience of zero makes one hand-off
    // try.
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(folder);
      return said(1, "another instance holds this data folder and doesn't answer: " + why);
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace velto_host
