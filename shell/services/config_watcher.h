// Tells the UI when anything it reads from the configuration folder may have changed: the files
// it asked for, anything under "plugins", or the folder itself appearing, disappearing or moving.
// Links are followed: a file or plug-in folder that links elsewhere is watched where it lies.
// Linux has no recursive stream of file events, so the streamed folders are watched with inotify
// folder by folder (at most kWatchLimit of them); a read of the inotify descriptor is one batch.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace services {

class ConfigWatcher {
 public:
  static constexpr size_t kWatchLimit = 4096;

  struct Targets {
    std::optional<std::string> folder;
    std::set<std::string> exact;
    std::vector<std::string> streamed;
    std::vector<std::string> prefixes;
    std::string topology;
    bool operator==(const Targets&) const = default;
  };

  static ConfigWatcher& shared();

  // On the watcher's queue: keeps the readable names among `names`, keeps `onChange`, rebuilds,
  // then runs `armed` on the main queue. `onChange` runs on the main queue.
  void watch(std::vector<std::string> names, std::function<void()> armed, std::function<void()> onChange);
  // Forgets the callback and every watch; the names stay.
  void stop();

  // What a configuration folder at `configDirectory` asks to watch for these names.
  static Targets computeTargets(const std::string& configDirectory, const std::vector<std::string>& names);
  // Whether a batch of changes at `paths` (between the targets before and after it) concerns the
  // UI: the root moved, the folder came or went, or a path is one of the files or lies under a
  // watched prefix.
  static bool isRelevant(const Targets& old, const Targets& now, const std::vector<std::string>& paths,
                         bool rootChanged);

 private:
  ConfigWatcher();
  struct Impl;
  Impl* impl_;
};

}  // namespace services
