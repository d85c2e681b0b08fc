// The in-process notification centre: observers register for a name (and optionally one sender)
// and are called, synchronously on the posting thread, with each matching notification.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/value.h"

namespace foundation {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by identity
  velto::Value userInfo;         // null or a dictionary
  // References plain values can't carry, for posters that hand them over: the sender itself and
  // the object-valued user-info entries by key (appkit puts runtime::Id in both).
  std::any sender = {};
  std::map<std::string, std::any, std::less<>> objectInfo = {};
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using ObserverToken = uint64_t;

  static NotificationCenter& defaultCenter();
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // An empty `name` observes every name; a null `object` observes every sender.
  ObserverToken addObserver(std::string name, const void* object, Observer observer);
  // After this returns the observer is never called again, even by a post already under way on
  // this thread; a post running on another thread may still be inside it.
  void removeObserver(ObserverToken token);

  // Calls the matching observers in the order they were added.
  void post(const std::string& name, const void* object = nullptr, velto::Value userInfo = {});
  void post(const Notification& notification);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace foundation
