/*
 * Keeps observers as shared entries in a vector under one mutex. post copies the matching entries
 * under the lock, then calls each one with the lock released after checking its removed flag
 * again, so observers may post, add or remove during a post.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace foundation {

struct NotificationCenter::Impl {
  struct Entry {
    ObserverToken token = 0;
    std::string name;
    const void* object = nullptr;
    Observer observer;
    bool removed = false;  // guarded by mutex
  };
  std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;
  ObserverToken nextToken = 1;
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // The centre is created on the first call and never destroyed, so the reference stays valid
  // until the process exits.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, const void* object,
                                                                  Observer observer) {
  auto entry = std::make_shared<Impl::Entry>();
  entry->name = std::move(name);
  entry->object = object;
  entry->observer = std::move(observer);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  entry->token = impl_->nextToken++;
  impl_->entries.push_back(std::move(entry));
  // The token is read back through the vector while the lock is still held, since `entry` has been
  // moved away.
  return impl_->entries.back()->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& entries = impl_->entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->token == token; });
  if (it == entries.end()) return;
  (*it)->removed = true;
  entries.erase(it);
}

void NotificationCenter::post(const std::string& name, const void* object, velto::Value userInfo) {
  post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Impl::Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& entry : impl_->entries) {
      // An empty observed name matches any name. A null observed object matches any sender, but a
      // set one needs the same pointer, so a post with a null object misses it.
      if (!entry->name.empty() && entry->name != notification.name) continue;
      if (entry->object && entry->object != notification.object) continue;
      matching.push_back(entry);
    }
  }
  // Observers run without the lock, so they may post, add and remove in turn.
  for (const auto& entry : matching) {
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (entry->removed) continue;
    }
    // An entry with an empty observer is skipped rather than called.
    if (entry->observer) entry->observer(notification);
  }
}

}  // namespace foundation
