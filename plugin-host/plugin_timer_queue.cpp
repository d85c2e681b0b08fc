/*
 * Keeps timers in a binary min-heap ordered by due time, then by a sequence number handed out at
 * scheduling. live_ maps each waiting id to the sequence of its current slot. Cancelling and
 * rescheduling change only live_; a slot that live_ no longer matches is removed when it reaches
 * the top, or dropped when compactIfStale rebuilds the heap.
 */
#include "plugin-host/plugin_timer_queue.h"

#include <algorithm>

namespace velto::pluginhost {

bool PluginTimerQueue::isLive(const Slot& slot) const {
  auto it = live_.find(slot.id);
  return it != live_.end() && it->second == slot.seq;
}

// Erasing first frees the id's own place, so rescheduling a live id passes the limit check even
// with 10,000 waiting.
bool PluginTimerQueue::schedule(double id, uint64_t due) {
  live_.erase(id);
  bool accepted = false;
  if (live_.size() < maxTimers) {
    ++seq_;
    live_[id] = seq_;
    heap_.push_back(Slot{due, seq_, id});
    siftUp(heap_.size() - 1);
    accepted = true;
  }
  compactIfStale();
  return accepted;
}

bool PluginTimerQueue::cancel(double id) {
  if (live_.erase(id) == 0) return false;
  compactIfStale();
  return true;
}

std::optional<uint64_t> PluginTimerQueue::nextDue() {
  dropStaleTop();
  if (heap_.empty()) return std::nullopt;
  return heap_.front().due;
}

std::optional<double> PluginTimerQueue::popDue(uint64_t now) {
  dropStaleTop();
  if (heap_.empty() || heap_.front().due > now) return std::nullopt;
  const double id = heap_.front().id;
  // Erasing from live_ before removeTop means a later cancel of this id answers false.
  live_.erase(id);
  removeTop();
  return id;
}

void PluginTimerQueue::siftUp(size_t index) {
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (!before(heap_[index], heap_[parent])) break;
    std::swap(heap_[index], heap_[parent]);
    index = parent;
  }
}

void PluginTimerQueue::siftDown(size_t index) {
  const size_t n = heap_.size();
  for (;;) {
    const size_t left = 2 * index + 1;
    if (left >= n) return;
    size_t child = left;
    if (left + 1 < n && before(heap_[left + 1], heap_[left])) child = left + 1;
    if (!before(heap_[child], heap_[index])) return;
    std::swap(heap_[child], heap_[index]);
    index = child;
  }
}

void PluginTimerQueue::removeTop() {
  heap_.front() = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) siftDown(0);
}

void PluginTimerQueue::dropStaleTop() {
  while (!heap_.empty() && !isLive(heap_.front())) removeTop();
}

// Rebuilds once stored slots exceed twice the live count plus 64; a vector sorted by before
// already keeps the heap order.
void PluginTimerQueue::compactIfStale() {
  if (heap_.size() <= 2 * live_.size() + 64) return;
  std::vector<Slot> kept;
  kept.reserve(live_.size());
  for (const Slot& slot : heap_) {
    if (isLive(slot)) kept.push_back(slot);
  }
  std::sort(kept.begin(), kept.end(), before);
  heap_ = std::move(kept);
}

}  // namespace velto::pluginhost
