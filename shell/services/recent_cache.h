// A thread-safe cache by text key that keeps the entries used last, up to a limit: a find or a set
// makes its entry the newest, and a set past the limit forgets the oldest.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace services {

template <typename T>
class RecentCache {
 public:
  explicit RecentCache(size_t limit) : limit_(limit) {}

  std::optional<T> find(const std::string& key) {
    std::lock_guard guard(lock_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  void set(const std::string& key, T value) {
    std::lock_guard guard(lock_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.emplace_front(key, std::move(value));
    index_[key] = order_.begin();
    while (order_.size() > limit_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  void clear() {
    std::lock_guard guard(lock_);
    order_.clear();
    index_.clear();
  }

 private:
  const size_t limit_;
  std::mutex lock_;
  std::list<std::pair<std::string, T>> order_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, T>>::iterator> index_;
};

}  // namespace services
