// Watches the shared folders' roots the UI has open (inotify, on the serial queue
// "velto.shared-folders.watch") and tells the UI on the main thread which roots changed: a
// change anywhere below a root, or a rename or removal of the root or a folder above it. Each
// root is named once per batch, exactly as the UI gave it. A repeated "watch" with the same
// folders keeps the running watches. Left out: events between two different watch lists are
// not replayed (inotify has no history).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"

namespace sync_app {

class SharedFolderWatcher : public std::enable_shared_from_this<SharedFolderWatcher> {
 public:
  using OnChange = std::function<void(std::vector<std::string> watched)>;
  static std::shared_ptr<SharedFolderWatcher> make(OnChange onChange);
  ~SharedFolderWatcher();

  void watch(std::vector<std::string> paths);
  void stop();
  // The roots that the event paths touch, as the UI named them (for tests of the rule).
  std::vector<std::string> changed(const std::vector<std::string>& eventPaths) const;

 private:
  explicit SharedFolderWatcher(OnChange onChange);
  struct Root {
    std::string watched;
    std::string real;
  };
  void restart();
  void addTree(const std::string& path, int depth);
  void readEvents();
  void tearDown();

  dispatch::Queue queue_;
  OnChange onChange_;
  std::vector<Root> roots_;
  int fd_ = -1;
  dispatch::Source source_;
  std::map<int, std::string> watches_;  // descriptor to folder path
};

}  // namespace sync_app
