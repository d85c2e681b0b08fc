// Notifications between the processes of one user: each observing process binds a datagram socket
// in a private per-user folder, and a post sends the name and user info to every socket there.
// Observers are called on the main queue; the process's own posts reach it too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/value.h"

namespace foundation {

class DistributedNotificationCenter {
 public:
  using Observer = std::function<void(const std::string& name, const velto::Value& userInfo)>;
  using ObserverToken = uint64_t;

  // Largest notification (name and user info as JSON text) a post sends.
  static constexpr size_t kMaxMessageBytes = 64 * 1024;

  // The centre on the per-user folder: "$XDG_RUNTIME_DIR/velto-notifications", or
  // "/tmp/velto-notifications-<uid>" when there is no runtime folder.
  static DistributedNotificationCenter& defaultCenter();
  static std::string defaultFolder();

  // A centre on another folder (tests). The folder is made with mode 0700 when missing; one that
  // another user owns or others may enter is refused: nothing is sent or received through it.
  explicit DistributedNotificationCenter(std::string folder);
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // An empty `name` observes every notification. The first observer starts listening.
  ObserverToken addObserver(std::string name, Observer observer);
  void removeObserver(ObserverToken token);

  // Sends to every listening process of this user; false when the folder is refused or the
  // notification is too big. Datagrams from another user are dropped on arrival.
  bool post(const std::string& name, const velto::Value& userInfo = {});

  const std::string& folder() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace foundation
