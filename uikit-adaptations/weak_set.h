// A set of objects held weakly, by identity, for the adaptations' process-wide registries: a
// member leaves when it is removed or goes away, and an object that later takes a gone member's
// address is no member.
#pragma once

#include <map>
#include <memory>
#include <vector>

namespace uikit {

template <typename T>
class WeakSet {
 public:
  void add(const std::shared_ptr<T>& object) {
    if (object) members_[object.get()] = object;
  }
  void remove(const T& object) { members_.erase(&object); }
  bool contains(const T& object) const {
    auto found = members_.find(&object);
    if (found == members_.end()) return false;
    if (found->second.lock().get() == &object) return true;
    members_.erase(found);
    return false;
  }
  // The live members, in no particular order; gone ones are dropped on the way.
  std::vector<std::shared_ptr<T>> allObjects() const {
    std::vector<std::shared_ptr<T>> out;
    for (auto it = members_.begin(); it != members_.end();) {
      if (auto object = it->second.lock()) {
        out.push_back(std::move(object));
        ++it;
      } else {
        it = members_.erase(it);
      }
    }
    return out;
  }
  bool empty() const {
    for (auto it = members_.begin(); it != members_.end(); it = members_.erase(it))
      if (!it->second.expired()) return false;
    return true;
  }

 private:
  mutable std::map<const T*, std::weak_ptr<T>> members_;
};

}  // namespace uikit
