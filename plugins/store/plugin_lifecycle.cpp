/*
 * Keeps, per plug-in name, a list of waiting operations and a busy mark. enqueue appends and calls
 * next, which starts the front operation only while the name is not busy, and each operation's
 * done callback clears the mark and starts the following one.
 */
#include "plugins/store/plugin_lifecycle.h"

namespace plugins {

size_t PluginLifecycle::waiting(const std::string& name) const {
  auto it = waiting_.find(name);
  return it == waiting_.end() ? 0 : it->second.size();
}

void PluginLifecycle::enqueue(const std::string& name, Kind kind, std::function<void()> cancelled,
                              std::function<void(Done)> work) {
  // Only waiting starts are dropped; a waiting stop, stopRun or remove keeps its place ahead of
  // the new operation.
  if (kind == Kind::stop || kind == Kind::remove) {
    auto it = waiting_.find(name);
    if (it != waiting_.end()) {
      std::vector<Operation> kept;
      std::vector<std::function<void()>> dropped;
      for (Operation& op : it->second) {
        if (op.kind == Kind::start) dropped.push_back(std::move(op.cancelled));
        else kept.push_back(std::move(op));
      }
      if (kept.empty()) waiting_.erase(it);
      else it->second = std::move(kept);
      // Called after the list is settled, so a cancelled function that queues again sees it whole.
      for (auto& c : dropped)
        if (c) c();
    }
  }
  // The new operation is always appended last, so it runs after whatever is running or still
  // waiting.
  waiting_[name].push_back({kind, std::move(work), std::move(cancelled)});
  next(name);
}

void PluginLifecycle::next(const std::string& name) {
  // One operation per name at a time; the running one's done callback calls next again.
  if (busy_.count(name)) return;
  auto it = waiting_.find(name);
  if (it == waiting_.end()) return;
  Operation op = std::move(it->second.front());
  it->second.erase(it->second.begin());
  if (it->second.empty()) waiting_.erase(it);
  busy_.insert(name);
  // A weak reference makes a done that arrives after the lifecycle is destroyed do nothing instead
  // of touching freed state.
  std::weak_ptr<PluginLifecycle> weak = weak_from_this();
  op.work([weak, name] {
    if (auto self = weak.lock()) {
      self->busy_.erase(name);
      self->next(name);
    }
  });
}

}  // namespace plugins
