// Watches one folder and re-opens it when it is deleted, renamed or replaced; `changed` runs on
// the user's serial queue once the watch is armed, after each change of the folder's entries,
// and once after every failure (then `binding` says what happened). The kernel's events come
// from inotify on the opened folder itself, so a folder put at the path later is a new binding.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/dispatch.h"

namespace services {

class FolderWatch : public std::enable_shared_from_this<FolderWatch> {
 public:
  struct Binding {
    enum class State { watching, absent, failed };
    State state = State::absent;
    int error = 0;  // with failed
  };
  using Open = std::function<int(const std::string& path)>;

  // A watch in state absent, not yet watching. `open` answers a descriptor or a negative value
  // with errno set; by default it opens the path as a folder, non-blocking and close-on-exec.
  static std::shared_ptr<FolderWatch> make(std::string path, dispatch::Queue queue, std::function<void()> changed,
                                           Open open = nullptr);
  ~FolderWatch();

  // On the watch's queue: (re)opens and arms the watch; the user starts it with 3 tries.
  void bind(int tries);
  void stop();

  Binding binding() const { return binding_; }
  std::optional<std::pair<dev_t, ino_t>> watched() const { return watched_; }

 private:
  FolderWatch(std::string path, dispatch::Queue queue, std::function<void()> changed, Open open);
  void handle(uint32_t mask);
  bool sameFolderAtPath() const;
  void later(std::function<void(FolderWatch&)> work);

  std::string path_;
  dispatch::Queue queue_;
  std::function<void()> changed_;
  Open open_;
  struct Armed;
  std::shared_ptr<Armed> source_;
  std::optional<std::pair<dev_t, ino_t>> watched_;
  Binding binding_;
};

}  // namespace services
