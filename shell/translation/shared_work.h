// Work shared by key among several owners: an owner asking for a key joins the work already
// running for it or starts it; the work runs on its own, apart from its askers, and is cancelled
// only when every owner that asked has cancelled. A cancelled owner gets nothing (and starts
// nothing) until it is opened again. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/translation/cancellation.h"

namespace translation {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class SharedWork {
 public:
  using Done = std::function<void(std::optional<Value>)>;
  // Starts the work: it answers once through `done`, and may ask its cancellation between steps.
  using Start = std::function<void(Cancellation, Done)>;

  void open(const std::string& owner) { open_.insert(owner); }
  bool isOpen(const std::string& owner) const { return open_.count(owner) > 0; }

  // Answers the work's value, or absent at once for an owner that is not open. An owner
  // cancelled while it waits still receives what the work ends with.
  void value(const Key& key, const std::string& owner, Start start, Done done) {
    if (!open_.count(owner)) return done(std::nullopt);
    if (auto found = running_.find(key); found != running_.end()) {
      found->second.owners.insert(owner);
      found->second.task->waiters.push_back(std::move(done));
      return;
    }
    auto task = std::make_shared<Task>();
    task->waiters.push_back(std::move(done));
    running_.emplace(key, Running{task, {owner}});
    // The entry is in place before the work starts, so work that answers at once finds it.
    start(task->cancellation, [this, key, task](std::optional<Value> value) {
      if (task->ended) return;
      task->ended = true;
      if (auto found = running_.find(key); found != running_.end() && found->second.task == task) running_.erase(found);
      auto waiters = std::move(task->waiters);
      for (Done& waiter : waiters) waiter(value);
    });
  }

  void cancel(const std::string& owner) {
    open_.erase(owner);
    for (auto it = running_.begin(); it != running_.end();) {
      if (!it->second.owners.erase(owner) || !it->second.owners.empty()) {
        ++it;
        continue;
      }
      it->second.task->cancellation.cancel();
      it = running_.erase(it);
    }
  }

  // What runs, for tests: the keys with work in progress.
  size_t runningCount() const { return running_.size(); }

 private:
  struct Task {
    Cancellation cancellation;
    std::vector<Done> waiters;
    bool ended = false;
  };
  struct Running {
    std::shared_ptr<Task> task;
    std::set<std::string> owners;
  };
  std::unordered_map<Key, Running, Hash> running_;
  std::set<std::string> open_;
};

}  // namespace translation
