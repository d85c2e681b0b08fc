/*
 * Watches the configuration folder with inotify on one serial queue. computeTargets turns the
 * folder and the watched names into exact paths, path prefixes, streamed root folders and a
 * topology folder; Impl adds an inotify watch on every folder below each root. Each batch read in
 * drain is turned into paths, the targets are recomputed, watches are resynchronized, and
 * isRelevant decides whether onChange is posted to the main queue. watch and stop both go through
 * the queue, so Impl state is only changed there.
 */
#include "shell/services/config_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "base/files.h"
#include "platform/foundation/dispatch.h"
#include "shell/services/config_folder.h"

namespace services {
namespace {

// IN_ONLYDIR makes inotify_add_watch fail on anything but a folder, so files are never watched
// directly.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// lstat, so a dangling link still counts as existing.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

bool beginsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Walks upward until something exists; a missing "/h/u/cfg" whose parent "/h/u" exists gives
// "/h/u".
std::string nearestExisting(std::string path) {
  while (!pathExists(path)) {
    if (path == "/" || path.empty()) return "/";
    path = parentOf(path);
  }
  return path;
}

}  // namespace

ConfigWatcher::Targets ConfigWatcher::computeTargets(const std::string& configDirectory,
                                                     const std::vector<std::string>& names) {
  Targets t;
  // The topology folder is the folder's nearest existing ancestor, so the folder appearing,
  // vanishing or moving is seen even while it does not exist.
  t.topology = nearestExisting(parentOf(configDirectory));
  auto folder = realPath(configDirectory);
  // Without a real folder only the topology folder is watched.
  if (!folder) return t;
  t.folder = folder;
  std::set<std::string> streamed{*folder};
  for (const auto& name : names) {
    std::string p = velto::files::joinPath(*folder, name);
    t.exact.insert(p);
    // Every folder between the file and the root is an exact path too, along with its real path;
    // for "themes/a.json" that adds F/themes and stops at F itself.
    for (std::string d = parentOf(p); beginsWith(d, *folder + "/"); d = parentOf(d)) {
      t.exact.insert(d);
      if (auto r = realPath(d)) {
        t.exact.insert(*r);
        streamed.insert(parentOf(*r));
      }
    }
    // A file that links elsewhere has the folder it really lies in streamed.
    if (auto r = realPath(p)) {
      t.exact.insert(*r);
      streamed.insert(parentOf(*r));
    }
  }
  // "plugins" is covered both literally and through its real path, as an exact path and as a
  // prefix.
  std::string q = velto::files::joinPath(*folder, "plugins");
  t.exact.insert(q);
  t.prefixes.push_back(q + "/");
  if (auto r = realPath(q)) {
    t.exact.insert(*r);
    t.prefixes.push_back(*r + "/");
    streamed.insert(*r);
    streamed.insert(parentOf(*r));
    if (DIR* dir = ::opendir(r->c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        auto e = realPath(velto::files::joinPath(*r, entryName));
        // Entries that resolve inside plugins are already covered; only those leading elsewhere
        // become extra prefixes and roots.
        if (!e || beginsWith(*e, *r + "/")) continue;
        t.prefixes.push_back(*e + "/");
        t.exact.insert(*e);
        streamed.insert(*e);
      }
      ::closedir(dir);
    }
  }
  // A folder lying under another streamed folder is dropped, since wanted() already walks each
  // root's subfolders; the set makes the result sorted, so rebuild can compare it.
  for (const auto& s : streamed) {
    bool nested = std::any_of(streamed.begin(), streamed.end(), [&](const std::string& other) {
      return other != s && beginsWith(s, other == "/" ? "/" : other + "/");
    });
    if (!nested) t.streamed.push_back(s);
  }
  return t;
}

bool ConfigWatcher::isRelevant(const Targets& old, const Targets& now, const std::vector<std::string>& paths,
                               bool rootChanged) {
  // A changed real folder, or the folder appearing or disappearing, is always relevant.
  if (rootChanged || old.folder != now.folder) return true;
  // Old and new prefixes together, so a path that just left or joined the targets still counts.
  std::vector<std::string> prefixes = old.prefixes;
  prefixes.insert(prefixes.end(), now.prefixes.begin(), now.prefixes.end());
  for (const auto& path : paths) {
    if (old.exact.count(path) || now.exact.count(path)) return true;
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return beginsWith(path, p); }))
      return true;
  }
  return false;
}

struct ConfigWatcher::Impl {
  dispatch::Queue queue = dispatch::Queue::serial("velto.config-watch");
  int fd = -1;
  dispatch::Source source;
  Targets targets;
  std::vector<std::string> names;
  std::function<void()> onChange;

  struct Watch {
    std::string path;
    bool topology = false;
    bool root = false;  // one of the streamed folders itself
  };
  // Keyed by inotify watch descriptor, the number each event carries.
  std::map<int, Watch> watches;

  void ensureDescriptor() {
    if (fd >= 0) return;
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    // The read source calls drain on the same serial queue as all other Impl work.
    source = dispatch::Source::read(fd, queue, [this] { drain(); });
  }

  // Every folder to watch: the topology folder, each streamed folder and the folders below it
  // (links are not followed; the targets already name the real places links lead to).
  std::map<std::string, Watch> wanted() const {
    std::map<std::string, Watch> out;
    // If the topology folder is also a streamed root, its entry keeps the topology flag and gains
    // root below.
    if (!targets.topology.empty()) out[targets.topology] = {targets.topology, true, false};
    for (const auto& root : targets.streamed) {
      std::vector<std::string> pending{root};
      bool first = true;
      // kWatchLimit caps the whole map, the topology entry included; the walk is depth-first.
      while (!pending.empty() && out.size() < kWatchLimit) {
        std::string folder = pending.back();
        pending.pop_back();
        Watch& w = out[folder];
        w.path = folder;
        if (first) w.root = true;
        first = false;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
          std::string entryName = entry->d_name;
          if (entryName == "." || entryName == "..") continue;
          struct stat st {};
          // AT_SYMLINK_NOFOLLOW, so a link to a folder is not walked.
          if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            pending.push_back(velto::files::joinPath(folder, entryName));
        }
        ::closedir(dir);
      }
    }
    return out;
  }

  void syncWatches() {
    ensureDescriptor();
    if (fd < 0) return;
    auto want = wanted();
    // Watches whose folder is no longer wanted are removed first.
    for (auto it = watches.begin(); it != watches.end();) {
      if (!want.count(it->second.path)) {
        ::inotify_rm_watch(fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [path, w] : want) {
      int wd = ::inotify_add_watch(fd, path.c_str(), kMask);
      // Failing folders, gone or not folders, are skipped; inotify gives an already watched folder
      // its existing descriptor, so the flags below are merged.
      if (wd < 0) continue;
      Watch& kept = watches[wd];
      // Two paths of one folder share a descriptor: it plays both parts.
      bool topology = kept.topology || w.topology;
      bool root = kept.root || w.root;
      kept = w;
      kept.topology = topology;
      kept.root = root;
    }
  }

  void clearWatches() {
    if (fd >= 0)
      for (const auto& [wd, w] : watches) ::inotify_rm_watch(fd, wd);
    watches.clear();
  }

  Targets rebuild(bool force) {
    Targets old = targets;
    targets = ConfigWatcher::computeTargets(ConfigFolder::directory(), names);
    // Watches are resynchronized only when the roots or the topology folder changed, or when
    // forced; forcing clears them first so every watch is added afresh.
    if (force || targets.streamed != old.streamed || targets.topology != old.topology) {
      if (force) clearWatches();
      syncWatches();
    }
    // The old targets are returned for isRelevant.
    return old;
  }

  void notify() {
    if (!onChange) return;
    // The posted call uses a copy, so a later stop does not affect it.
    auto callback = onChange;
    dispatch::Queue::main().async([callback] { callback(); });
  }

  void drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool rootChanged = false, folderTreeChanged = false;
    std::vector<std::string> paths;
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      // The descriptor is non-blocking, so reading stops once the queue is empty.
      if (n <= 0) break;
      for (ssize_t offset = 0; offset < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
        // Each event is its header plus len bytes of name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // Events were lost, so a change is assumed.
        if (event->mask & IN_Q_OVERFLOW) {
          rootChanged = true;
          continue;
        }
        auto it = watches.find(event->wd);
        if (it == watches.end()) continue;
        // The kernel dropped the watch, for instance because its folder was deleted, so the folder
        // tree is resynchronized.
        if (event->mask & IN_IGNORED) {
          watches.erase(it);
          folderTreeChanged = true;
          continue;
        }
        const Watch& w = it->second;
        std::string path = event->len ? velto::files::joinPath(w.path, event->name) : w.path;
            // A root folder removed or moved counts as a root change.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          if (w.root) rootChanged = true;
          folderTreeChanged = true;
        }
        // A subfolder came, went or moved, so new subfolders get watches.
        if (event->mask & IN_ISDIR) folderTreeChanged = true;
        paths.push_back(std::move(path));
      }
    }
    // After stop the callback and targets are empty, so late events add no watches again.
    if (!onChange && targets.streamed.empty() && targets.topology.empty()) return;  // stopped
    Targets old = rebuild(false);
    // Resynchronizes even when rebuild did not, for subfolders that changed below unchanged roots.
    if (folderTreeChanged) syncWatches();
    bool relevant = ConfigWatcher::isRelevant(old, targets, paths, rootChanged);
    if (relevant) notify();
  }
};

ConfigWatcher::ConfigWatcher() : impl_(new Impl) {}

ConfigWatcher& ConfigWatcher::shared() {
  static ConfigWatcher* watcher = new ConfigWatcher;  // process-wide; never destroyed
  return *watcher;
}

void ConfigWatcher::watch(std::vector<std::string> names, std::function<void()> armed, std::function<void()> onChange) {
  Impl* impl = impl_;
  impl->queue.async([impl, names = std::move(names), armed = std::move(armed), onChange = std::move(onChange)] {
    impl->names.clear();
    for (const auto& name : names)
      if (ConfigFolder::isReadableName(name)) impl->names.push_back(name);
    impl->onChange = onChange;
    impl->rebuild(true);
    if (armed) dispatch::Queue::main().async(armed);
  });
}

void ConfigWatcher::stop() {
  Impl* impl = impl_;
  impl->queue.async([impl] {
    // The inotify descriptor and its read source stay open for the next watch.
    impl->onChange = nullptr;
    impl->clearWatches();
    impl->targets = Targets{};
  });
}

}  // namespace services
