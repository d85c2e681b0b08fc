/*
 * Watches the roots of shared folders with inotify and calls onChange on the main queue with the
 * roots whose trees changed. Apart from the destructor, state changes only in work run on the
 * serial queue_, which watch() and stop() post to. restart() rebuilds every watch: each root's
 * tree down to kWatchDepth, plus every folder above each root. A read source on the inotify
 * descriptor calls readEvents(). It drains the events, maps each watch back to a path through
 * watches_, and watches newly made folders. changed() then reduces those paths to the watched path
 * of each affected root.
 */
#include "sync/shared_folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/process_info.h"
#include "sync/sync_folder.h"

namespace sync_app {

namespace {

// Folders in a tree report changes to their contents and their own removal or move. Folders above
// a root need only the events that could rename or remove the way to it.
constexpr uint32_t kTreeEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kAncestorEvents = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF;
// Folders below one root that get a watch of their own; deeper changes still reach a watched
// folder above them as the sub-folder's own change when it is made or renamed.
constexpr int kWatchDepth = 9;
// Once this many watches are held, addTree adds no more folders.
constexpr size_t kWatchLimit = 8192;

// Resolves links when the path exists. Otherwise it expands a leading ~ to the home folder and
// standardizes the text, so a missing root still has a stable path to compare.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  return SyncFolder::standardized(
      path.size() && path[0] == '~' ? foundation::ProcessInfo::processInfo().homeDirectory() + path.substr(1) : path);
}

}  // namespace

std::shared_ptr<SharedFolderWatcher> SharedFolderWatcher::make(OnChange onChange) {
  return std::shared_ptr<SharedFolderWatcher>(new SharedFolderWatcher(std::move(onChange)));
}

SharedFolderWatcher::SharedFolderWatcher(OnChange onChange)
    : queue_(dispatch::Queue::serial("velto.shared-folders.watch")), onChange_(std::move(onChange)) {}

SharedFolderWatcher::~SharedFolderWatcher() {
  if (source_) source_.cancel();
  if (fd_ >= 0) ::close(fd_);
}

void SharedFolderWatcher::watch(std::vector<std::string> paths) {
  auto self = shared_from_this();
  queue_.async([self, paths = std::move(paths)] {
    std::vector<Root> roots;
    for (auto& p : paths) roots.push_back({p, realPath(p)});
    // The watches are rebuilt only when the resolved paths change, in order, or when no descriptor
    // is open yet. The stored roots are replaced either way, so onChange reports a new watched
    // spelling.
    bool same = roots.size() == self->roots_.size();
    for (size_t i = 0; same && i < roots.size(); ++i) same = roots[i].real == self->roots_[i].real;
    if (same && (self->fd_ >= 0 || roots.empty())) {
      self->roots_ = std::move(roots);
      return;
    }
    self->roots_ = std::move(roots);
    self->restart();
  });
}

void SharedFolderWatcher::stop() {
  auto self = shared_from_this();  // held until the work has run
  queue_.async([self] {
    self->roots_.clear();
    self->tearDown();
  });
}

void SharedFolderWatcher::tearDown() {
  if (source_) {
    source_.cancel();
    source_ = dispatch::Source();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  watches_.clear();
}

void SharedFolderWatcher::addTree(const std::string& path, int depth) {
  if (watches_.size() >= kWatchLimit) return;
  // IN_MASK_ADD merges events into a watch the same folder may already have as another root's
  // ancestor; IN_DONT_FOLLOW skips links.
  int wd = ::inotify_add_watch(fd_, path.c_str(), kTreeEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
  if (wd < 0) return;
  watches_[wd] = path;
  if (depth >= kWatchDepth) return;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> subfolders;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) subfolders.push_back(path + "/" + name);
  }
  ::closedir(dir);
  // Recursion runs after closedir, so only one directory stream is open at a time.
  for (auto& s : subfolders) addTree(s, depth + 1);
}

void SharedFolderWatcher::restart() {
  tearDown();
  if (roots_.empty()) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;  // the next "watch" tries again
  for (const Root& root : roots_) {
    addTree(root.real, 0);
    // Every folder above the root, for a rename or removal on the way to it.
    std::string above = root.real;
    // For /a/b, the loop watches /a and then /, and stops once the path is one character long.
    while (above.size() > 1) {
      size_t slash = above.rfind('/');
      above = slash == 0 ? "/" : above.substr(0, slash);
      int wd = ::inotify_add_watch(fd_, above.c_str(), kAncestorEvents | IN_ONLYDIR | IN_MASK_ADD);
      if (wd >= 0 && !watches_.count(wd)) watches_[wd] = above;
    }
  }
  // The source holds only a weak pointer, so it doesn't keep a dropped watcher alive.
  std::weak_ptr<SharedFolderWatcher> weak = weak_from_this();
  source_ = dispatch::Source::read(fd_, queue_, [weak] {
    if (auto self = weak.lock()) self->readEvents();
  });
}

void SharedFolderWatcher::readEvents() {
  if (fd_ < 0) return;
  std::vector<std::string> paths;
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so a drained queue ends the loop with -1 instead of waiting.
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      // Each record is the header plus e->len bytes of padded name, so the next record starts
      // right after it.
      p += sizeof(struct inotify_event) + e->len;
      auto found = watches_.find(e->wd);
      if (found == watches_.end()) continue;
      std::string path = found->second;
      if (e->len && e->name[0]) path += (path == "/" ? "" : "/") + std::string(e->name);
      paths.push_back(path);
      // A folder made or moved in below a root gets watched too.
      if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)))
        for (const Root& root : roots_)
          if (SyncFolder::isInside(path, root.real)) {
            // A new folder is watched from depth 1 wherever it sits, along with the subfolders it
            // holds at that moment.
            addTree(path, 1);
            break;
          }
      // IN_IGNORED marks a watch the kernel has removed, so its number is forgotten.
      if (e->mask & IN_IGNORED) watches_.erase(e->wd);
    }
  }
  auto touched = changed(paths);
  if (touched.empty()) return;
  auto onChange = onChange_;
  // onChange is copied, so the main-queue call doesn't touch the watcher's members.
  dispatch::Queue::main().async([onChange, touched = std::move(touched)] { onChange(touched); });
}

std::vector<std::string> SharedFolderWatcher::changed(const std::vector<std::string>& eventPaths) const {
  std::vector<std::string> out;
  for (const Root& root : roots_) {
    bool hit = false;
    for (const auto& p : eventPaths) {
      // A root counts as touched by an event inside it, or by one on a folder above it, as when a
      // parent is renamed.
      if (SyncFolder::isInside(p, root.real) || SyncFolder::isInside(root.real, p)) {
        hit = true;
        break;
      }
    }
    if (hit) out.push_back(root.watched);
  }
  return out;
}

}  // namespace sync_app
