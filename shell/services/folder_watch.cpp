/*
 * Watches one folder by its device and inode rather than by its path. bind opens the path, records
 * the folder's identity and arms an inotify watch on the opened descriptor, whose read source runs
 * on the serial queue. Each burst of events goes through handle, which either reports a change or
 * rebinds when the folder went away or the path now names another one. Queued callbacks hold only
 * weak pointers and compare source_ with their own Armed, so work left over from a destroyed watch
 * or a replaced binding does nothing.
 */
#include "shell/services/folder_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace services {

// One armed source: the folder's descriptor, the inotify descriptor watching it and its reader.
struct FolderWatch::Armed {
  int folder = -1;
  int notify = -1;
  dispatch::Source reader;
  // The reader is cancelled first, then the inotify descriptor and the folder are closed; -1 marks
  // a descriptor never opened.
  ~Armed() {
    if (reader) reader.cancel();
    if (notify >= 0) ::close(notify);
    if (folder >= 0) ::close(folder);
  }
};

namespace {
// With O_DIRECTORY a regular file fails with ENOTDIR, which bind reports as absent.
int openFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); }
}  // namespace

std::shared_ptr<FolderWatch> FolderWatch::make(std::string path, dispatch::Queue queue, std::function<void()> changed,
                                               Open open) {
  return std::shared_ptr<FolderWatch>(
      new FolderWatch(std::move(path), std::move(queue), std::move(changed), open ? std::move(open) : openFolder));
}

FolderWatch::FolderWatch(std::string path, dispatch::Queue queue, std::function<void()> changed, Open open)
    : path_(std::move(path)), queue_(std::move(queue)), changed_(std::move(changed)), open_(std::move(open)) {}

FolderWatch::~FolderWatch() { source_.reset(); }

void FolderWatch::later(std::function<void(FolderWatch&)> work) {
  // Queued work holds only a weak pointer, so it is skipped once the watch is destroyed.
  std::weak_ptr<FolderWatch> weak = weak_from_this();
  queue_.async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void FolderWatch::stop() {
  source_.reset();
  // binding_ is left as it was.
  watched_.reset();
}

bool FolderWatch::sameFolderAtPath() const {
  struct stat st {};
  // False when nothing is bound, stat fails or the path names another folder; stat follows
  // symbolic links.
  return watched_ && ::stat(path_.c_str(), &st) == 0 && st.st_dev == watched_->first && st.st_ino == watched_->second;
}

void FolderWatch::bind(int tries) {
  stop();
  int fd = open_(path_);
  if (fd < 0) {
    int err = errno;
    binding_ = (err == ENOENT || err == ENOTDIR) ? Binding{Binding::State::absent, 0} : Binding{Binding::State::failed, err};
    later([](FolderWatch& w) {
      if (w.changed_) w.changed_();
    });
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    // An fstat ENOENT reopens the path, so bind(3) opens it at most three times.
    if (err == ENOENT && tries > 1) return bind(tries - 1);
    binding_ = {Binding::State::failed, err};
    later([](FolderWatch& w) {
      if (w.changed_) w.changed_();
    });
    return;
  }
  // Recorded before arming, so it stays set when the inotify steps below fail.
  watched_ = std::make_pair(st.st_dev, st.st_ino);
  auto armed = std::make_shared<Armed>();
  armed->folder = fd;
  armed->notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch is on the opened folder itself, whatever lies at the path later.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (armed->notify < 0 ||
      ::inotify_add_watch(armed->notify, self.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_UNMOUNT) < 0) {
    // On this path armed goes out of scope, so its destructor closes both descriptors, and source_
    // stays empty after stop.
    binding_ = {Binding::State::failed, errno};
    later([](FolderWatch& w) {
      if (w.changed_) w.changed_();
    });
    return;
  }
  // Weak, since the reader is owned by Armed and a strong capture would keep Armed alive through
  // its own reader.
  std::weak_ptr<Armed> weakArmed = armed;
  std::weak_ptr<FolderWatch> weak = weak_from_this();
  int notifyFD = armed->notify;
  armed->reader = dispatch::Source::read(notifyFD, queue_, [weak, weakArmed, notifyFD] {
    auto self = weak.lock();
    auto current = weakArmed.lock();
    if (!self || !current || self->source_ != current) return;
    alignas(inotify_event) char buffer[4096];
    uint32_t mask = 0;
    // Reads until the non-blocking descriptor is empty and merges every mask, so a burst gives one
    // handle call; each record is the header plus len name bytes.
    for (;;) {
      ssize_t n = ::read(notifyFD, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
        mask |= event->mask;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // current keeps this Armed alive while handle may rebind and replace source_.
    if (mask) self->handle(mask);
  });
  source_ = armed;
  binding_ = {Binding::State::watching, 0};
  // Armed: tell the user once, unless the folder was replaced meanwhile.
  queue_.async([weak, weakArmed] {
    auto self = weak.lock();
    auto current = weakArmed.lock();
    if (!self || !current || self->source_ != current) return;
    if (self->sameFolderAtPath()) {
      if (self->changed_) self->changed_();
    } else {
      self->bind(3);
    }
  });
}

void FolderWatch::handle(uint32_t mask) {
  // Self events, IN_IGNORED or a different folder at the path lead to a rebind; any other mask is
  // reported as a change.
  if (!(mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) && sameFolderAtPath()) {
    if (changed_) changed_();
    return;
  }
  bind(3);
}

}  // namespace services
